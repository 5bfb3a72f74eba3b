// The plugin file GStreamer finds: it registers the one element.
#include <gst/gst.h>

#include "element.h"

namespace {

gboolean initPlugin(GstPlugin* plugin) {
  return gst_element_register(plugin, "sonotrace", GST_RANK_NONE, sonotrace_element_get_type());
}

} // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, sonotrace,
                  "Sonotrace: the waveform effect module drawing live or recorded audio as video",
                  initPlugin, SONOTRACE_VERSION, "Proprietary", "Sonotrace", "sonotrace")
