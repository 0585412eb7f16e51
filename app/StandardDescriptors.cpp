/*
 * Goes through the descriptors in ascending order, so that an open normally lands on the one being
 * filled; dup2 moves it when it does not.
 */
#include "app/StandardDescriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF means closed; after another failure the descriptor is left as it is.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one: those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            return false;
        }
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}
