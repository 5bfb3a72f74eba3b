// The `sonotrace` element: raw audio in, the effect's frames out as raw video.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

GType sonotrace_element_get_type(void);

G_END_DECLS
