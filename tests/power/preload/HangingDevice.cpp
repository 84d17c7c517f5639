// Preloaded into `kestrel --kill-power` by a test: the terminal call on one device (the simulated
// unit's, KESTREL_HANG_DEVICE) never returns, as a driver that hangs in a call would. Only a
// signal ends the wait; the program's own watchdog must.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcgetattr(int fd, struct termios *t)
{
    const char *device = std::getenv("KESTREL_HANG_DEVICE");
    char wanted[PATH_MAX];
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (device && n > 0 && ::realpath(device, wanted)) {
        target[n] = '\0';
        if (std::strcmp(target, wanted) == 0) {
            for (;;)
                ::pause();
        }
    }
    using Real = int (*)(int, struct termios *);
    const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcgetattr"));
    return real ? real(fd, t) : -1;
}
