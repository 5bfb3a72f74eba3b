// Leaks of the libraries below us that the leak checker must not blame on a program that draws
// text or aligns speech: their rules are linked into every such program by a call to this.
#pragma once

namespace hostsim::text {

void keepLeakRules();

} // namespace hostsim::text
