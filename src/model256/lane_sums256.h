// Masked integer sums over short fixed-length arrays, for the cumulative
// counts of the 256-colour coders: four lanes at a time where the processor
// has them (SSE2 on x86-64), one at a time otherwise. Integer sums are exact
// in any order, so both forms give the same results.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model256/context_store256.h"

namespace nuvolk::lanes {

#if defined(__SSE2__)

inline int32_t horizontal_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

// value[0 .. 15] summed over the lanes below n, 0 <= n <= 16.
inline int32_t sum_first16(const int32_t* value, int32_t n) {
    const __m128i limit = _mm_set1_epi32(n);
    __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    __m128i sum = _mm_setzero_si128();
    for (int32_t i = 0; i < 16; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
        sum = _mm_add_epi32(sum, _mm_and_si128(_mm_cmplt_epi32(lane, limit), v));
        lane = _mm_add_epi32(lane, four);
    }
    return horizontal_sum(sum);
}

// count[0 .. 11] summed over the lanes whose position is below q.
inline int32_t sum_below12(const int32_t* position, const int32_t* count, int32_t q) {
    const __m128i limit = _mm_set1_epi32(q);
    __m128i sum = _mm_setzero_si128();
    for (int32_t i = 0; i < 12; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(position + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count + i));
        sum = _mm_add_epi32(sum, _mm_and_si128(_mm_cmplt_epi32(p, limit), c));
    }
    return horizontal_sum(sum);
}

// Four list entries: the counts of the lanes below size whose position (the
// colour with colours 0 and m exchanged) is below q, and is q.
inline void entries4(const uint32_t* entry, int32_t first, int32_t size, int32_t m, int32_t q, __m128i& below,
                     __m128i& at) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry));
    const __m128i lane = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(first));
    const __m128i valid = _mm_cmplt_epi32(lane, _mm_set1_epi32(size));
    const __m128i colour = _mm_and_si128(e, _mm_set1_epi32(0xFF));
    const __m128i count = _mm_and_si128(_mm_srli_epi32(e, 8), valid);
    const __m128i mv = _mm_set1_epi32(m);
    const __m128i is_m = _mm_cmpeq_epi32(colour, mv);
    const __m128i is_0 = _mm_cmpeq_epi32(colour, _mm_setzero_si128());
    // m -> 0, 0 -> m, others unchanged (with m = 0 both tests agree: 0 -> 0).
    const __m128i position =
        _mm_or_si128(_mm_andnot_si128(_mm_or_si128(is_m, is_0), colour), _mm_andnot_si128(is_m, _mm_and_si128(is_0, mv)));
    const __m128i qv = _mm_set1_epi32(q);
    below = _mm_add_epi32(below, _mm_and_si128(_mm_cmplt_epi32(position, qv), count));
    at = _mm_add_epi32(at, _mm_and_si128(_mm_cmpeq_epi32(position, qv), count));
}

#else

inline int32_t sum_first16(const int32_t* value, int32_t n) {
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += value[i];
    return sum;
}

inline int32_t sum_below12(const int32_t* position, const int32_t* count, int32_t q) {
    int32_t sum = 0;
    for (int32_t i = 0; i < 12; ++i) sum += position[i] < q ? count[i] : 0;
    return sum;
}

#endif

// out[i] = base + value[0] + ... + value[i - 1], i = 0 to 15.
inline void running_sums16(const int32_t* value, int32_t base, int32_t* out) {
#if defined(__SSE2__)
    __m128i carry = _mm_set1_epi32(base);
    for (int32_t i = 0; i < 16; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
        // Sums within the four lanes, each lane through itself.
        __m128i through = _mm_add_epi32(v, _mm_slli_si128(v, 4));
        through = _mm_add_epi32(through, _mm_slli_si128(through, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(carry, _mm_sub_epi32(through, v)));
        carry = _mm_add_epi32(carry, _mm_shuffle_epi32(through, 0xFF));
    }
#else
    for (int32_t i = 0; i < 16; ++i) {
        out[i] = base;
        base += value[i];
    }
#endif
}

// out[i] += add for the lanes i < lanes whose position first + step x i
// lies in (low, high].
inline void add_where_within(int32_t* out, int32_t lanes, int32_t first, int32_t step, int32_t low, int32_t high,
                             int32_t add) {
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi32(low);
    const __m128i hi = _mm_set1_epi32(high);
    const __m128i value = _mm_set1_epi32(add);
    __m128i position = _mm_setr_epi32(first, first + step, first + 2 * step, first + 3 * step);
    const __m128i stride = _mm_set1_epi32(4 * step);
    for (int32_t i = 0; i < lanes; i += 4) {
        const __m128i inside = _mm_andnot_si128(_mm_cmpgt_epi32(position, hi), _mm_cmpgt_epi32(position, lo));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(v, _mm_and_si128(inside, value)));
        position = _mm_add_epi32(position, stride);
    }
#else
    for (int32_t i = 0; i < lanes; ++i) {
        const int32_t position = first + step * i;
        if (position > low && position <= high) out[i] += add;
    }
#endif
}

// out[i] = the counts of the entries whose position is below first + step
// x i, for lanes i < lanes (a multiple of 4).
inline void counts_below_lanes(const int32_t* position, const int32_t* count, int32_t size, int32_t first,
                               int32_t step, int32_t lanes, int32_t* out) {
#if defined(__SSE2__)
    const __m128i stride = _mm_set1_epi32(4 * step);
    const __m128i start = _mm_setr_epi32(first, first + step, first + 2 * step, first + 3 * step);
    for (int32_t i = 0; i < lanes; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_setzero_si128());
    for (int32_t e = 0; e < size; ++e) {
        const __m128i p = _mm_set1_epi32(position[e]);
        const __m128i c = _mm_set1_epi32(count[e]);
        __m128i q = start;
        for (int32_t i = 0; i < lanes; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(v, _mm_and_si128(_mm_cmplt_epi32(p, q), c)));
            q = _mm_add_epi32(q, stride);
        }
    }
#else
    for (int32_t i = 0; i < lanes; ++i) {
        int32_t sum = 0;
        for (int32_t e = 0; e < size; ++e) sum += position[e] < first + step * i ? count[e] : 0;
        out[i] = sum;
    }
#endif
}

// Colours below q of a table in natural order, 0 <= q <= 256: the blocks
// below q's block, then q's block up to q.
inline int32_t table_below(const CountTable& t, int32_t q) {
    const int32_t whole = q >> 4;
    if (whole == 16) return sum_first16(t.block, 16);
    return sum_first16(t.block, whole) + sum_first16(t.count + (q & ~15), q & 15);
}

// The counts of a list's entries at positions below q and at q, positions
// being colours with 0 and m exchanged.
inline void list_below_and_at(const uint32_t* list, int32_t size, int32_t m, int32_t q, int32_t& below,
                              int32_t& at) {
#if defined(__SSE2__)
    static_assert(MAX_LIST_SIZE == 9, "two groups of four entries and one more");
    __m128i b = _mm_setzero_si128();
    __m128i a = _mm_setzero_si128();
    entries4(list, 0, size, m, q, b, a);
    entries4(list + 4, 4, size, m, q, b, a);
    below = horizontal_sum(b);
    at = horizontal_sum(a);
    if (size == MAX_LIST_SIZE) {
        const int32_t c = entry_colour(list[8]);
        const int32_t position = c == m ? 0 : c == 0 ? m : c;
        below += position < q ? entry_count(list[8]) : 0;
        at += position == q ? entry_count(list[8]) : 0;
    }
#else
    below = 0;
    at = 0;
    for (int32_t i = 0; i < size; ++i) {
        const int32_t c = entry_colour(list[i]);
        const int32_t position = c == m ? 0 : c == 0 ? m : c;
        below += position < q ? entry_count(list[i]) : 0;
        at += position == q ? entry_count(list[i]) : 0;
    }
#endif
}

}  // namespace nuvolk::lanes
