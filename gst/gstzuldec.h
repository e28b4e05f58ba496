/* zuldec: decodes parsed ZulDec frames into I420 pictures. */
#ifndef GST_ZUL_DEC_H
#define GST_ZUL_DEC_H

#include <gst/video/video.h>

G_BEGIN_DECLS

#define GST_TYPE_ZUL_DEC (gst_zul_dec_get_type())
G_DECLARE_FINAL_TYPE(GstZulDec, gst_zul_dec, GST, ZUL_DEC, GstVideoDecoder)

GST_ELEMENT_REGISTER_DECLARE(zuldec)

G_END_DECLS

#endif
