// A bound on the memory one encode or decode may take. The caller gives a
// number of bytes (0 = no bound); the call makes one MemoryBudget from it
// and hands it to the passes, which charge their large blocks (the pixel
// buffer, store pools and hashes, the record buffer) before allocating them
// and give them back when they free them. Small and short-lived allocations
// are not counted.
//
// Passes that run side by side share one budget, so the account is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nuvolk {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit = 0) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Counts bytes against the bound; false (and nothing counted) when they
    // do not fit what is left. Always true without a bound.
    bool take(uint64_t bytes) noexcept {
        uint64_t used = used_.load(std::memory_order_relaxed);
        for (;;) {
            if (limit_ != 0 && (bytes > limit_ || used > limit_ - bytes)) return false;
            if (used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed)) return true;
        }
    }
    // Returns bytes taken earlier.
    void give_back(uint64_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }

    uint64_t limit() const noexcept { return limit_; }
    uint64_t used() const noexcept { return used_.load(std::memory_order_relaxed); }

    // count elements of size bytes each, saturated: a product that
    // overflows never fits a bound.
    static uint64_t bytes_of(uint64_t count, uint64_t size) noexcept {
        uint64_t product;
        return __builtin_mul_overflow(count, size, &product) ? UINT64_MAX : product;
    }

private:
    const uint64_t limit_;
    std::atomic<uint64_t> used_{0};
};

// Holds bytes of a budget for a scope: given back when it ends, unless
// released to the owner of the memory.
class BudgetCharge {
public:
    BudgetCharge() = default;
    BudgetCharge(BudgetCharge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_), ok_(other.ok_) {
        other.budget_ = nullptr;
    }
    BudgetCharge& operator=(BudgetCharge&& other) noexcept {
        if (this != &other) {
            reset();
            budget_ = other.budget_;
            bytes_ = other.bytes_;
            ok_ = other.ok_;
            other.budget_ = nullptr;
        }
        return *this;
    }
    ~BudgetCharge() { reset(); }

    // Takes bytes from budget (a null budget always succeeds and holds
    // nothing); an empty charge when they do not fit, which converts to false.
    static BudgetCharge take(MemoryBudget* budget, uint64_t bytes) noexcept {
        if (budget == nullptr) return BudgetCharge(nullptr, 0, true);
        if (!budget->take(bytes)) return BudgetCharge(nullptr, 0, false);
        return BudgetCharge(budget, bytes, true);
    }
    explicit operator bool() const noexcept { return ok_; }

    void reset() noexcept {
        if (budget_ != nullptr) budget_->give_back(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }

private:
    BudgetCharge(MemoryBudget* budget, uint64_t bytes, bool ok) noexcept : budget_(budget), bytes_(bytes), ok_(ok) {}
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
    bool ok_ = true;
};

}  // namespace nuvolk
