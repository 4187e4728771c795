#pragma once
// Identifiers of the test add-on module (TestBandModule.cpp) that the host tests register.

#include "platform/com/Guid.h"

namespace stashwell::host::testmodule {

// A toolbar band (communication band) with a button.
constexpr CLSID kTestToolbarBand = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F001}");
// An explorer bar (info band) with a button.
constexpr CLSID kTestExplorerBar = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F002}");
// A helper object that logs the browser's events.
constexpr CLSID kTestHelper = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F003}");
constexpr GUID kTestToolbarButton = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F011}");
constexpr GUID kTestExplorerButton = GuidLiteral("{6A1C0D22-51B4-4E3F-9E0D-2B7C31A1F012}");

// Environment of the module: the file it appends one line per call to; "1" to quit the browser
// after the first document other than about:blank completes.
constexpr const char* kLogVariable = "STASHWELL_TEST_LOG";
constexpr const char* kQuitVariable = "STASHWELL_TEST_QUIT_AFTER_LOAD";
// "1" to log "Helper.Painted <microseconds of the real-time clock>" when the window has drawn its
// first frame that shows that document (a page with the background colour below; for the start-up
// measurement).
constexpr const char* kPaintVariable = "STASHWELL_TEST_REPORT_PAINT";
// A band class identifier: the helper shows that band when the first document completes.
constexpr const char* kShowBandVariable = "STASHWELL_TEST_SHOW_BAND";
// The background colour of the page the start-up measurement shows, to see when it is drawn.
constexpr int kPageRed = 0x33, kPageGreen = 0x66, kPageBlue = 0xCC;
// A file name: with kPaintVariable, the window is also saved there as a PNG image at that frame.
constexpr const char* kScreenshotVariable = "STASHWELL_TEST_SCREENSHOT";

}  // namespace stashwell::host::testmodule
