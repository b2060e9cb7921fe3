/*
 * Picks where the readings go. WorkbookFile::Open judges the requested path, then its numbered
 * alternatives, and the first one that is not foreign wins, with Open's errno carried in the
 * Target.
 */
#include "excel/target_file.h"

#include <cerrno>

namespace {
// Enough for any sensible folder; a bound so that a folder full of foreign
// files ends the search.
constexpr int kMaxAlternatives = 9999;
} // namespace

std::string AlternativeName(const std::string& requested, int n)
{
    size_t nameAt = requested.rfind('/');
    nameAt = nameAt == std::string::npos ? 0 : nameAt + 1;
    size_t dot = requested.rfind('.');
    // A dot in the folder part is no extension: for "/a.d/log" the dot at 2 lies before nameAt 5,
    // so "-1" goes at the end, giving "/a.d/log-1".
    if (dot == std::string::npos || dot <= nameAt)
        dot = requested.size();
    return requested.substr(0, dot) + "-" + std::to_string(n) + requested.substr(dot);
}

Target ChooseTarget(const std::string& requested, WorkbookFile* file, LockDeadline lockBy, bool convertEarlier)
{
    Target target;
    for (int n = 0; n <= kMaxAlternatives; ++n) {
        std::string path = n == 0 ? requested : AlternativeName(requested, n);
        switch (file->Open(path, &target.error, lockBy, convertEarlier)) {
        case WorkbookKind::Absent:
        case WorkbookKind::Own:
        case WorkbookKind::EarlierOwn:
        case WorkbookKind::Unreachable:
            target.path = path;
            return target;
        case WorkbookKind::Foreign:
            break;
        }
    }
    // All 10,000 names were foreign, so path stays empty.
    target.error = EEXIST;
    return target;
}
