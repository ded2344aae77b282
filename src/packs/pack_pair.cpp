/*
 * Decides whether a code may name a pack; refusing '_' keeps a folder name such as en_ru splitting
 * into exactly two codes.
 */
#include "packs/pack_pair.h"

namespace quorvane {

bool isPackCode(const QString& code) {
    if (code.isEmpty() || code.size() > 16) return false;
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        const bool ok =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace quorvane
