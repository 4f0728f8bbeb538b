#include "ui/WindowSight.h"

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#include <dlfcn.h>

namespace
{
// A connection of its own asks the server, on the window's own thread, for the map state: the
// framework's peer reports minimising only through a window manager's hints, and never for a
// window embedded in a host's. The library is opened at run time, as the framework opens it.
class MapStateQuery
{
public:
    static MapStateQuery& instance()
    {
        static MapStateQuery query;
        return query;
    }

    // -1 when it cannot be told, else whether the window is viewable.
    int viewable(::Window window)
    {
        XWindowAttributes attributes{};
        if (display == nullptr || window == 0 || getAttributes(display, window, &attributes) == 0)
            return -1;
        return attributes.map_state == IsViewable ? 1 : 0;
    }

private:
    MapStateQuery()
    {
        library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(library, "XOpenDisplay"));
        getAttributes = reinterpret_cast<Status (*)(Display*, ::Window, XWindowAttributes*)>(
            dlsym(library, "XGetWindowAttributes"));
        closeDisplay = reinterpret_cast<int (*)(Display*)>(dlsym(library, "XCloseDisplay"));
        if (open != nullptr && getAttributes != nullptr && closeDisplay != nullptr)
            display = open(nullptr);
    }

    ~MapStateQuery()
    {
        if (display != nullptr)
            closeDisplay(display);
        if (library != nullptr)
            dlclose(library);
    }

    void* library = nullptr;
    Display* display = nullptr;
    Status (*getAttributes)(Display*, ::Window, XWindowAttributes*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
};
} // namespace
#endif

bool isNativeWindowInSight(const juce::ComponentPeer& peer)
{
#if JUCE_LINUX || JUCE_BSD
    // An unmapped window needs no second question.
    const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle());
    if (MapStateQuery::instance().viewable(window) == 0)
        return false;
#endif
    return !peer.isMinimised();
}
