// Message boxes on Win32: user32's MessageBoxW, the texts converted from code page 932 by number.
#include "platform/message_box.h"

#include <windows.h>

#include "platform/win32/wide_name.h"

static_assert((MB_OK | MB_ICONINFORMATION) == kBoxInformation, "information box style");
static_assert((MB_OK | MB_ICONWARNING) == kBoxWarning, "warning box style");
static_assert((MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == kBoxQuestion, "question box style");
static_assert(IDOK == kAnswerOk && IDYES == kAnswerYes && IDNO == kAnswerNo, "answer numbers");

int ShowMessageBox(const char* text, const char* title, uint32_t style) {
    WideName wideText(text);
    WideName wideTitle(title);
    // A text that is not code page 932 is not shown, as a box that could not be shown.
    if (wideText.get() == nullptr || wideTitle.get() == nullptr) return 0;
    return MessageBoxW(nullptr, wideText.get(), wideTitle.get(), style);
}
