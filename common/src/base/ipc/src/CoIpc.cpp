/*
 * Passes messages between threads through queues found by name. Values are written to a message as
 * raw bytes and must be read back in the same order and types. A sender adds the message to a
 * queue; the processing side takes it out, rewinds it, gives it to handleMessage and deletes it. A
 * proxy announces its own queue's name to the object's queue on construction and withdraws it on
 * destruction, and the object keeps the list of announced queues.
 */
#include "CoIpc.h"

#include "CoMsg.h"
#include "macros.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Velorin {
namespace CoIpc {

// ---------------------------------------------------------------- Message

Message::Message(int id)
    : messageId_(id), offset_(0), buffer_(staticBuffer_), size_(DEFAULT_SIZE), next_(nullptr)
{
    // Reads are bounded by the capacity, not by what was written: unwritten
    // bytes read as zeros.
    std::memset(staticBuffer_, 0, sizeof staticBuffer_);
}

Message::~Message()
{
    if (buffer_ != staticBuffer_) {
        std::free(buffer_);
    }
}

// Here n is the total size needed, not the growth. Its 64-bit type lets callers add offset and
// length without overflow, and the capacity is checked against INT_MAX before it is narrowed to
// size_.
void Message::checkSize(long long n)
{
    if (n <= size_) {
        return;
    }
    // Rounds up to a multiple of STEP, so that not every small write reallocates: STEP + 1 bytes
    // give 2 * STEP.
    const long long capacity = (n + STEP - 1) / STEP * STEP;
    KZ_ASSERT(capacity <= INT_MAX);
    char* block;
    if (buffer_ == staticBuffer_) {
        block = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        if (!block) {
            throw std::bad_alloc();
        }
        std::memcpy(block, staticBuffer_, static_cast<size_t>(size_));
    } else {
        // The result goes to block first: if realloc fails, buffer_ still owns the old memory and
        // the destructor frees it.
        block = static_cast<char*>(std::realloc(buffer_, static_cast<size_t>(capacity)));
        if (!block) {
            throw std::bad_alloc();
        }
    }
    std::memset(block + size_, 0, static_cast<size_t>(capacity - size_));
    buffer_ = block;
    size_ = static_cast<int>(capacity);
}

void Message::write(const void* data, int n)
{
    KZ_ASSERT(n >= 0);
    checkSize(static_cast<long long>(offset_) + n);
    if (n > 0) {
        std::memcpy(buffer_ + offset_, data, static_cast<size_t>(n));
    }
    offset_ += n;
}

// Stores the length as an int, then the characters without a terminator, so "abc" takes
// sizeof(int) + 3 bytes. A null text is stored like an empty one.
void Message::write(const char* text)
{
    const size_t length = text ? std::strlen(text) : 0;
    KZ_ASSERT(length <= static_cast<size_t>(INT_MAX));
    putInt(static_cast<int>(length));
    write(text, static_cast<int>(length));
}

void Message::read(void* data, int n)
{
    const long long size = n;
    KZ_ASSERT(size >= 0 && ( size + offset_ ) <= size_);
    if (n > 0) {
        std::memcpy(data, buffer_ + offset_, static_cast<size_t>(n));
    }
    offset_ += n;
}

void Message::read(std::string& text)
{
    const long long size = getInt();
    KZ_ASSERT(size >= 0 && ( size + offset_ ) <= size_);
    // Appends, so a caller that wants just this string must pass an empty one.
    text.append(buffer_ + offset_, static_cast<size_t>(size));
    offset_ += static_cast<int>(size);
}

bool Message::getBool()
{
    bool value;
    read(&value, sizeof value);
    return value;
}

char Message::getChar()
{
    char value;
    read(&value, sizeof value);
    return value;
}

int Message::getInt()
{
    int value;
    read(&value, sizeof value);
    return value;
}

float Message::getFloat()
{
    float value;
    read(&value, sizeof value);
    return value;
}

void* Message::getPtr()
{
    void* value;
    read(&value, sizeof value);
    return value;
}

void Message::setNextMessage(Message* message)
{
    Message* last = this;
    while (last->next_) {
        last = last->next_;
    }
    last->next_ = message;
}

Message* Message::getNextMessage()
{
    Message* next = next_;
    next_ = nullptr;
    return next;
}

// ----------------------------------------------------------- MessageQueue

MessageQueue::MessageQueue(const char* name)
    : name_(name), queueEmptyLock_(0), mutex_(false), first_(nullptr), last_(nullptr)
{
}

MessageQueue::~MessageQueue()
{
    // The queue owns what is still queued.
    while (first_) {
        Message* next = first_->getNextMessage();
        delete first_;
        first_ = next;
    }
}

void MessageQueue::addMessage(Message* message)
{
    {
        CoMutexGuard guard(mutex_);
        if (last_) {
            last_->setNextMessage(message);
        } else {
            first_ = message;
        }
        last_ = message;
    }
    // Released only once the message is linked, so the consumer this count lets through finds it.
    queueEmptyLock_.release();
}

Message* MessageQueue::getNextMessage(bool wait)
{
    if (wait) {
        // Taken before the mutex: waiting with the mutex held would keep addMessage from queuing
        // the very message waited for.
        queueEmptyLock_.get();
    } else if (!queueEmptyLock_.tryGet()) {
        return nullptr;
    }
    CoMutexGuard guard(mutex_);
    Message* message = first_;
    if (!message) {
        return nullptr;
    }
    // last_ must not keep pointing at a message the receiver will delete, or the next addMessage
    // would link to freed memory.
    if (message == last_) {
        last_ = nullptr;
    }
    first_ = message->getNextMessage();
    return message;
}

bool MessageQueue::isEmpty()
{
    CoMutexGuard guard(mutex_);
    return first_ == nullptr;
}

// ---------------------------------------------------------------- Manager

Manager::Manager()
    : lock_(1)
{
}

Manager::~Manager()
{
    for (MessageQueue* queue : queues_) {
        delete queue;
    }
}

Manager& Manager::instance()
{
    static Manager manager;
    return manager;
}

// Search and creation share one lock, so two threads asking for a new name get the same queue. The
// manager owns it; callers must not delete it.
MessageQueue* Manager::getMessageQueue(const char* name)
{
    KZ_ASSERT(name != 0);
    Manager& manager = instance();
    CoLockGuard guard(manager.lock_);
    for (MessageQueue* queue : manager.queues_) {
        if (queue->getName() == name) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)(
                "Message queue '%s' found.", name);
            return queue;
        }
    }
    MessageQueue* queue = new MessageQueue(name);
    manager.queues_.push_back(queue);
    CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Message queue '%s' created.", name);
    return queue;
}

// ------------------------------------------------------------------- Base

Base::Base(const char* name)
    : queue_(name ? Manager::getMessageQueue(name) : nullptr), continueProcessing_(false)
{
}

Base::~Base()
{
}

void Base::handle(Message* message)
{
    message->rewind();
    const bool handled = handleMessage(*message);
    if (!handled) {
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postShell)(
            "WARNING: Message dropped: id = %d", message->getId());
    }
    // The message is deleted whether handled or not, so handleMessage must not keep a reference to
    // it.
    delete message;
}

// Without wait this drains the queue and returns; with wait an empty queue blocks for the next
// message instead of ending the loop.
void Base::processAllNetMessages(bool wait)
{
    if (!queue_) {
        return;
    }
    while (Message* message = queue_->getNextMessage(wait)) {
        handle(message);
    }
}

// The result tells whether more messages are queued, not whether one was handled.
bool Base::processOneNetMessage(bool wait)
{
    if (!queue_) {
        return false;
    }
    if (Message* message = queue_->getNextMessage(wait)) {
        handle(message);
    }
    return !queue_->isEmpty();
}

bool Base::processNetMessagesUntilStop()
{
    if (!queue_) {
        return false;
    }
    continueProcessing_ = true;
    // The flag is tested between messages, so a handler that clears it ends the loop once its own
    // message is done.
    while (continueProcessing_) {
        if (Message* message = queue_->getNextMessage(true)) {
            handle(message);
        }
    }
    return !queue_->isEmpty();
}

bool Base::messagesPending()
{
    return queue_ && !queue_->isEmpty();
}

// ----------------------------------------------------------------- Object

Object::Object(const char* name)
    : Base(name)
{
}

Object::~Object()
{
}

bool Object::handleMessage(Message& message)
{
    switch (message.getId()) {
    case MSG_PROXY_ADDED: {
        std::string name;
        message.getString(name);
        MessageQueue* queue = Manager::getMessageQueue(name.c_str());
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Proxy %s added", name.c_str());
        proxies_.push_back(queue);
        proxyAdded(queue);
        return true;
    }
    case MSG_PROXY_DELETED: {
        std::string name;
        message.getString(name);
        // Finds one registration only: a queue added twice stays listed once.
        auto it = std::find_if(proxies_.begin(), proxies_.end(),
                               [&](MessageQueue* queue) { return queue->getName() == name; });
        if (it == proxies_.end()) {
            CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postWarning)(
                "Proxy %s not removed", name.c_str());
            // Counts as handled, which spares the dropped-message warning in handle.
            return true;
        }
        MessageQueue* queue = *it;
        proxies_.erase(it);
        CoMsgBuilder<false>(__FILE__, __LINE__, CoMsg::postDebug)("Proxy %s removed", name.c_str());
        proxyDeleted(queue);
        return true;
    }
    default:
        return false;
    }
}

void Object::proxyAdded(MessageQueue*)
{
}

void Object::proxyDeleted(MessageQueue*)
{
}

void Object::notifyProxy(MessageQueue* queue, Message* message)
{
    queue->addMessage(message);
}

// ------------------------------------------------------------------ Proxy

Proxy::Proxy(const char* objectName)
    : object_(Manager::getMessageQueue(objectName))
{
    observeObject();
}

Proxy::~Proxy()
{
    unobserveObject();
}

void Proxy::observeObject()
{
    // Without a queue of its own the proxy has no name to announce, so nothing is sent.
    if (queue_ && object_) {
        Message* message = new Message(MSG_PROXY_ADDED);
        message->putString(queue_->getName().c_str());
        object_->addMessage(message);
    }
}

void Proxy::unobserveObject()
{
    if (queue_ && object_) {
        Message* message = new Message(MSG_PROXY_DELETED);
        message->putString(queue_->getName().c_str());
        object_->addMessage(message);
    }
}

// Takes ownership either way: the object's queue gets the message, or it is deleted here when
// there is none.
void Proxy::sendMessage(Message* message)
{
    if (object_) {
        object_->addMessage(message);
    } else {
        delete message;
    }
}

bool Proxy::handleMessage(Message& message)
{
    // Accepts this notice without acting on it; for other ids false makes handle report a drop.
    return message.getId() == MSG_OBJECT_DELETED;
}

} // namespace CoIpc
} // namespace Velorin
