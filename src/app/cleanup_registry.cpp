/*
 * Slots go from FREE through CLAIMED to LIVE and back, and a compare-exchange on the state decides
 * who owns one, without locks that a signal handler could block on.
 */
#include "app/cleanup_registry.h"

#include <unistd.h>

#include <cstring>

namespace nuvolk {

int CleanupRegistry::add(int fd, const char* name) noexcept {
    const size_t length = std::strlen(name);
    // A name of 4095 bytes still fits with its zero; 4096 is refused.
    if (length >= NAME_LIMIT) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!slots_[i].state.compare_exchange_strong(expected, CLAIMED)) continue;
        // The name is complete before the slot becomes visible as live.
        std::memcpy(slots_[i].name, name, length + 1);
        slots_[i].fd.store(fd);
        slots_[i].state.store(LIVE);
        return i;
    }
    return -1;
}

void CleanupRegistry::attach_descriptor(int slot, int fd) noexcept {
    if (slot >= 0 && slot < SLOTS) slots_[slot].fd.store(fd);
}

void CleanupRegistry::drop_descriptor(int slot) noexcept {
    if (slot >= 0 && slot < SLOTS) slots_[slot].fd.store(-1);
}

void CleanupRegistry::drop(int slot) noexcept {
    if (slot < 0 || slot >= SLOTS) return;
    slots_[slot].fd.store(-1);
    // Only a LIVE slot is freed here; one that run_cleanup has claimed is left for it to free.
    int expected = LIVE;
    slots_[slot].state.compare_exchange_strong(expected, FREE);
}

void CleanupRegistry::run_cleanup() noexcept {
    for (Slot& slot : slots_) {
        int expected = LIVE;
        // Claiming the slot first means a concurrent remover never handles
        // the same file twice.
        if (!slot.state.compare_exchange_strong(expected, CLAIMED)) continue;
        const int fd = slot.fd.exchange(-1);
        if (fd >= 0) ::close(fd);
        ::unlink(slot.name);
        // Freed last: an add could otherwise claim the slot and overwrite the name before unlink
        // has read it.
        slot.state.store(FREE);
    }
}

int CleanupRegistry::count() const noexcept {
    int n = 0;
    for (const Slot& slot : slots_)
        if (slot.state.load() == LIVE) ++n;
    return n;
}

}  // namespace nuvolk
