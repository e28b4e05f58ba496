/* Recognises ZulDec streams by their sequence header. */
#ifndef GST_ZUL_TYPEFIND_H
#define GST_ZUL_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

GST_TYPE_FIND_REGISTER_DECLARE(zul)

G_END_DECLS

#endif
