/* The public header compiles as C, with its types and codes usable there. */
#include <bitmap_expansion.h>

int bmx_header_as_c(void) {
    bmx_options options = {sizeof(bmx_options), 0};
    return options.threads + BMX_OK;
}
