// A set of the values of a small enum, as a bit mask: bit i stands for the
// enum's value i. The sets of the program (libraries, seek flags, post hooks,
// and the windows' style sets) are all this one template.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace plat {

// E: an enum whose values are 0 .. Count-1.
template <class E, int Count> class TEnumSet {
    static_assert(std::is_enum_v<E> && Count > 0 && Count <= 16, "a small enum");

public:
    using TMask = std::conditional_t<(Count <= 8), uint8_t, uint16_t>;
    static constexpr TMask kAll = static_cast<TMask>((1u << Count) - 1);

    constexpr TEnumSet() = default;
    constexpr TEnumSet(E value) : FMask(Bit(value)) {}
    constexpr TEnumSet(std::initializer_list<E> values) {
        for (E v : values)
            FMask |= Bit(v);
    }
    // Bits beyond the enum's values are dropped.
    static constexpr TEnumSet FromMask(unsigned mask) {
        TEnumSet s;
        s.FMask = static_cast<TMask>(mask & kAll);
        return s;
    }

    constexpr TMask Mask() const { return FMask; }
    constexpr bool Empty() const { return FMask == 0; }
    constexpr bool Contains(E value) const { return (FMask & Bit(value)) != 0; }
    constexpr TEnumSet& Include(E value) {
        FMask |= Bit(value);
        return *this;
    }
    constexpr TEnumSet& Exclude(E value) {
        FMask &= static_cast<TMask>(~Bit(value));
        return *this;
    }

    // Union, difference and intersection.
    friend constexpr TEnumSet operator+(TEnumSet a, TEnumSet b) { return FromMask(a.FMask | b.FMask); }
    friend constexpr TEnumSet operator-(TEnumSet a, TEnumSet b) { return FromMask(a.FMask & ~b.FMask); }
    friend constexpr TEnumSet operator*(TEnumSet a, TEnumSet b) { return FromMask(a.FMask & b.FMask); }
    friend constexpr bool operator==(TEnumSet a, TEnumSet b) = default;

private:
    static constexpr TMask Bit(E value) { return static_cast<TMask>(1u << static_cast<unsigned>(value)); }
    TMask FMask = 0;
};

} // namespace plat
