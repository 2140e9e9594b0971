/*
 * Builds a table name from a model's bytes, two digits each, so "m" with suffix "X" gives
 * CRV_META_6D_X.
 */
#include "simdb/procs/shared/model_tables.h"

namespace crvsim {

std::string modelTableName(std::string_view model, std::string_view suffix) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name = "CRV_META_";
    for (unsigned char c : model) {
        name += digits[c >> 4];
        name += digits[c & 0x0f];
    }
    name += '_';
    name += suffix;
    return name;
}

}  // namespace crvsim
