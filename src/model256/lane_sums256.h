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
