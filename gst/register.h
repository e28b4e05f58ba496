/* Registers zulparse, zuldec and the video/x-zul typefinder with a plugin. */
#ifndef GST_ZUL_REGISTER_H
#define GST_ZUL_REGISTER_H

#include <gst/gst.h>

G_BEGIN_DECLS

gboolean gst_zuldec_register_elements(GstPlugin *plugin);

G_END_DECLS

#endif
