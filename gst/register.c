/*
 * Adds three features to a plugin in turn and reports success if at least one of them registers.
 */
#include "register.h"

#include "gstzuldec.h"
#include "gstzulparse.h"
#include "zultypefind.h"

gboolean gst_zuldec_register_elements(GstPlugin *plugin) {
    gboolean ok = FALSE;
    ok |= GST_TYPE_FIND_REGISTER(zul, plugin);
    ok |= GST_ELEMENT_REGISTER(zulparse, plugin);
    ok |= GST_ELEMENT_REGISTER(zuldec, plugin);
    return ok;
}
