/* Compiles the callers' header as C inside the library's own build, so that
 * its record layouts are checked by the C compiler too. */
#include "linkapi/Ostrevo.h"

int ostrevo_public_layout_checked(void);
int ostrevo_public_layout_checked(void) { return (int)sizeof(_ZYHOSTInfo) + (int)sizeof(_ZYPacketInfo); }
