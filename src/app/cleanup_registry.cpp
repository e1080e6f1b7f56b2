#include "app/cleanup_registry.h"

#include <pthread.h>
#include <cstring>
#include <unistd.h>

namespace nuvolk {

namespace {
void copy_name(char* to, const char* from) {
    size_t n = std::strlen(from);
    if (n >= NAME_LIMIT) n = NAME_LIMIT - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}
}  // namespace

void CleanupRegistry::register_output(int fd, const char* name) {
    output_named = 0;
    copy_name(output_name, name);
    output_named = 1;
    output_fd = fd;
}

void CleanupRegistry::register_temp(int fd, const char* name) {
    temp_named = 0;
    copy_name(temp_name, name);
    temp_named = 1;
    temp_fd = fd;
}

void CleanupRegistry::run_cleanup() noexcept {
    int fd = output_fd;
    output_fd = -1;
    if (fd >= 0) ::close(fd);
    if (output_named) {
        output_named = 0;
        ::unlink(output_name);
    }
    fd = temp_fd;
    temp_fd = -1;
    if (fd >= 0) ::close(fd);
    if (temp_named) {
        temp_named = 0;
        ::unlink(temp_name);
    }
}

InterruptHold::InterruptHold() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous_);
}

InterruptHold::~InterruptHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace nuvolk
