// Asks a window to close the way a window manager's close button does: a
// WM_DELETE_WINDOW message, which the program handles as a close request.
// Destroying the window or killing its client would skip the program's own
// close handling, which is what the test wants to see.
//
//   send-close-request WINDOW-ID

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool badWindow = false;

int noteError(Display *, XErrorEvent *event)
{
    badWindow = event->error_code == BadWindow;
    return 0;
}

bool takesDeleteRequests(Display *display, Window window, Atom deleteWindow)
{
    Atom *protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || protocols[i] == deleteWindow;
    XFree(protocols);
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    char *end = nullptr;
    const unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
    if (window == 0 || *end != '\0') {
        std::fprintf(stderr, "usage: send-close-request WINDOW-ID\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "send-close-request: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(noteError);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (!takesDeleteRequests(display, window, deleteWindow)) {
        std::fprintf(stderr, "send-close-request: window 0x%lx %s\n", window,
                     badWindow ? "does not exist" : "takes no WM_DELETE_WINDOW requests");
        XCloseDisplay(display);
        return 1;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    const bool sent = !badWindow;
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
