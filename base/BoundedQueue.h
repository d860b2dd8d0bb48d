#pragma once
// A fixed-capacity queue that threads hand values through without locks and without
// allocating: any number of producers, one consumer. A full queue refuses the value and
// counts it, so a producer never waits.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvane {

template <typename T>
class BoundedQueue {
public:
    // `capacity` is rounded up to a power of two; all memory is taken here.
    explicit BoundedQueue(std::size_t capacity) : mask_(roundUp(capacity) - 1), cells_(new Cell[mask_ + 1])
    {
        for (std::size_t i = 0; i <= mask_; ++i)
            cells_[i].seq.store(i, std::memory_order_relaxed);
    }

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    std::size_t capacity() const { return mask_ + 1; }

    // Producer: stores `make()`, or counts a drop when the queue is full. `make` runs
    // after the slot's position is known and again on each retry, so values that carry
    // a time taken inside `make` leave the queue in time order, across producers too.
    template <typename Make>
    bool push(Make make)
    {
        std::size_t pos = tail_.load(std::memory_order_acquire);
        for (;;) {
            Cell& cell = cells_[pos & mask_];
            std::size_t seq = cell.seq.load(std::memory_order_acquire);
            auto lead = static_cast<std::ptrdiff_t>(seq - pos);
            if (lead < 0) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            if (lead > 0) {
                pos = tail_.load(std::memory_order_acquire);  // another producer took it
                continue;
            }
            T value = make();
            if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                cell.value = value;
                cell.seq.store(pos + 1, std::memory_order_release);
                return true;
            }
        }
    }

    // Consumer: hands the values that are complete, in order, to `take`, at most `most` of
    // them (a producer that keeps up never holds the consumer for longer); returns how many.
    // It stops early at a slot still being written: what follows comes next time.
    template <typename Take>
    std::size_t drain(Take take, std::size_t most)
    {
        std::size_t n = 0;
        for (; n < most; ++n) {
            Cell& cell = cells_[head_ & mask_];
            if (cell.seq.load(std::memory_order_acquire) != head_ + 1)
                break;
            take(static_cast<const T&>(cell.value));
            cell.seq.store(head_ + mask_ + 1, std::memory_order_release);
            ++head_;
        }
        return n;
    }
    template <typename Take>
    std::size_t drain(Take take)
    {
        return drain(take, capacity());
    }

    // Values refused because the queue was full, since it was made.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Consumer: values stored and not yet drained.
    std::size_t size() const { return tail_.load(std::memory_order_acquire) - head_; }

private:
    struct Cell {
        std::atomic<std::size_t> seq;
        T value{};
    };

    static std::size_t roundUp(std::size_t n)
    {
        std::size_t p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

    const std::size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::size_t head_ = 0;  // the consumer's alone
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace korvane
