/*
 * Doubles the first lone dot of a qualified name in one left-to-right walk.
 */
#include "frame/qualifier.h"

std::string FixQualifier(std::string name) {
    if (name.size() < 2) {
        return name;
    }
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] != '.') {
            continue;
        }
        // Skipping both dots keeps the second from being taken for a lone one: in A..B.C the walk
        // goes on to the dot before C.
        if (name[i + 1] == '.') {
            ++i;  // a ".." is passed over whole
            continue;
        }
        name.insert(i, 1, '.');
        break;
    }
    return name;
}
