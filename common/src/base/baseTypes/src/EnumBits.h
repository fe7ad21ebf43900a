#ifndef VELORIN_ENUM_BITS_H
#define VELORIN_ENUM_BITS_H

#include <cstdint>

// A set of flags of one enumeration, held in one unsigned 32-bit word. Built
// from single enumerators, from a combination made with '|', or from a raw
// word; tested by bit.
template <typename Enum>
class EnumBits {
public:
    EnumBits() : bits_(0) {}
    EnumBits(Enum flag) : bits_(static_cast<uint32_t>(flag)) {}
    EnumBits(uint32_t bits) : bits_(bits) {}

    // True when every bit of flag is set (a zero flag is never set).
    bool isSet(Enum flag) const
    {
        uint32_t f = static_cast<uint32_t>(flag);
        return f != 0 && (bits_ & f) == f;
    }
    bool any() const { return bits_ != 0; }
    uint32_t bits() const { return bits_; }

    EnumBits& set(Enum flag) { bits_ |= static_cast<uint32_t>(flag); return *this; }
    EnumBits& clear(Enum flag) { bits_ &= ~static_cast<uint32_t>(flag); return *this; }

    EnumBits& operator|=(EnumBits other) { bits_ |= other.bits_; return *this; }
    EnumBits& operator&=(EnumBits other) { bits_ &= other.bits_; return *this; }
    EnumBits operator|(EnumBits other) const { return EnumBits(bits_ | other.bits_); }
    EnumBits operator&(EnumBits other) const { return EnumBits(bits_ & other.bits_); }
    bool operator==(EnumBits other) const { return bits_ == other.bits_; }
    bool operator!=(EnumBits other) const { return bits_ != other.bits_; }

private:
    uint32_t bits_;
};

#endif
