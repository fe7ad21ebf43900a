/*
 * Keeps a buffer's size and its own clone of the caller's key, and backs the host-memory kind with
 * a block that lives as long as the object, so mapping it only returns a pointer.
 */
#include "CoRCBuffer.h"

CoRCBuffer::CoRCBuffer(size_t size)
    : _key(nullptr), _size(size)
{
}

CoRCBuffer::~CoRCBuffer()
{
    delete _key;
}

const CoRCBuffer::Key* CoRCBuffer::getKey() const
{
    return _key;
}

void CoRCBuffer::setKey(const Key* key)
{
    // Copy first: key may be the stored key itself.
    Key* copy = key ? key->clone() : nullptr;
    delete _key;
    _key = copy;
}

size_t CoRCBuffer::size() const
{
    return static_cast<size_t>(_size);
}

namespace Velorin {

CoRCCoBuffer::CoRCCoBuffer(size_t size, size_t align)
    : CoRCBuffer(size), _buffer(size, align)
{
}

CoRCCoBuffer::~CoRCCoBuffer()
{
}

char* CoRCCoBuffer::map(const char*, Mode)
{
    return _buffer.block();
}

} // namespace Velorin
