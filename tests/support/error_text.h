// The message of the error a call throws, so a table of bad inputs can compare messages whole.
#pragma once

#include <functional>
#include <string>

namespace test_support {

// What `f` throws as `Error`, or "(no error)".
template <class Error> std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

} // namespace test_support
