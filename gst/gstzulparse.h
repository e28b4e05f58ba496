/* zulparse: cuts a byte stream into frames as get_frame_length does. */
#ifndef GST_ZUL_PARSE_H
#define GST_ZUL_PARSE_H

#include <gst/base/gstbaseparse.h>

G_BEGIN_DECLS

#define GST_TYPE_ZUL_PARSE (gst_zul_parse_get_type())
G_DECLARE_FINAL_TYPE(GstZulParse, gst_zul_parse, GST, ZUL_PARSE, GstBaseParse)

GST_ELEMENT_REGISTER_DECLARE(zulparse)

G_END_DECLS

#endif
