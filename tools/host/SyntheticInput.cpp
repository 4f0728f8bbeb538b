/*
 * Sends pointer and key events to the X server through its XTest extension, over a display
 * connection of its own. The constructor leaves either a connection or a reason why there is none;
 * without a connection the sending methods return silently, so a caller has to ask isAvailable to
 * know whether input arrives. Each method flushes, since Xlib would otherwise hold the events in
 * its buffer. On other platforms the same methods do nothing.
 */
#include "SyntheticInput.h"

#if defined(__linux__)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

struct SyntheticInput::Connection
{
    Display* display = nullptr;
};

SyntheticInput::SyntheticInput()
{
    // The framework's windows are served by other threads of this process.
    XInitThreads();
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        reason = "no display to send input to (set DISPLAY, or run under xvfb-run)";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
    {
        // Closed here because the destructor only closes a display that connection holds.
        XCloseDisplay(display);
        reason = "the display has no test extension for synthetic input";
        return;
    }
    connection = std::make_unique<Connection>();
    connection->display = display;
}

SyntheticInput::~SyntheticInput()
{
    if (connection != nullptr)
        XCloseDisplay(connection->display);
}

void SyntheticInput::moveTo(int screenX, int screenY)
{
    if (connection == nullptr)
        return;
    // The -1 stands for the screen the pointer is on; CurrentTime is zero, which here means no
    // delay.
    XTestFakeMotionEvent(connection->display, -1, screenX, screenY, CurrentTime);
    XFlush(connection->display);
}

void SyntheticInput::press(Button button)
{
    if (connection == nullptr)
        return;
    XTestFakeButtonEvent(connection->display, (unsigned)button, True, CurrentTime);
    XFlush(connection->display);
}

void SyntheticInput::release(Button button)
{
    if (connection == nullptr)
        return;
    XTestFakeButtonEvent(connection->display, (unsigned)button, False, CurrentTime);
    XFlush(connection->display);
}

void SyntheticInput::tapKey(const char* keyName)
{
    if (connection == nullptr)
        return;
    const KeySym symbol = XStringToKeysym(keyName);
    // An unknown name, or a symbol that no key of the current layout carries, ends as code 0 and
    // nothing is sent. No modifier is pressed, so a symbol that needs Shift arrives as its key's
    // unshifted one.
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(connection->display, symbol);
    if (code == 0)
        return;
    XTestFakeKeyEvent(connection->display, code, True, CurrentTime);
    XTestFakeKeyEvent(connection->display, code, False, CurrentTime);
    XFlush(connection->display);
}
#else
struct SyntheticInput::Connection
{
};

SyntheticInput::SyntheticInput() : reason("synthetic input is only implemented for X11") {}
SyntheticInput::~SyntheticInput() = default;
void SyntheticInput::moveTo(int, int) {}
void SyntheticInput::press(Button) {}
void SyntheticInput::release(Button) {}
void SyntheticInput::tapKey(const char*) {}
#endif

bool SyntheticInput::isAvailable() const noexcept
{
    return connection != nullptr;
}

const std::string& SyntheticInput::whyNot() const noexcept
{
    return reason;
}
