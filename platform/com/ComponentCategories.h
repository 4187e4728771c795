#pragma once
// Component categories a class declares as implemented (HKCR\CLSID\{class}\Implemented
// Categories\{category}); the host offers classes by them.

#include "platform/com/Guid.h"

namespace stashwell {

// Vertical explorer bar (side panel).
constexpr CATID CATID_InfoBand = GuidLiteral("{00021493-0000-0000-C000-000000000046}");
// Horizontal communication band (toolbar area).
constexpr CATID CATID_CommBand = GuidLiteral("{00021494-0000-0000-C000-000000000046}");
// Desk band.
constexpr CATID CATID_DeskBand = GuidLiteral("{00021492-0000-0000-C000-000000000046}");

}  // namespace stashwell
