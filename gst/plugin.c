/* The zuldec plugin: zulparse, zuldec and the video/x-zul typefinder. */
#include "register.h"

#ifndef PACKAGE
/* GST_PLUGIN_DEFINE below expands PACKAGE itself, so it needs a value even when the build sets
   none. */
#define PACKAGE "zuldec"
#endif
#ifndef ZULDEC_GST_VERSION
#define ZULDEC_GST_VERSION "0.1.0"
#endif
#ifndef ZULDEC_GST_ORIGIN
#define ZULDEC_GST_ORIGIN "file:///usr/share/doc/zuldec"
#endif

/* Returning FALSE here makes GStreamer reject the plugin. */
static gboolean plugin_init(GstPlugin *plugin) { return gst_zuldec_register_elements(plugin); }

/* The name stays unquoted: the macro both stringizes it and pastes it into symbol names. */
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zuldec,
                  "ZulDec video: stream parser, decoder and typefinder", plugin_init,
                  ZULDEC_GST_VERSION, "BSD", "ZulDec", ZULDEC_GST_ORIGIN)
