// Message passing between threads of one process: byte-stream messages with
// typed put and get operations, named message queues held in a process-wide
// registry, endpoints that drain their queue and hand each message to a
// handler, and an object/proxy pair in which proxies announce themselves to
// an object through its queue.
//
// Messages are laid out in the host's byte order and never leave the
// process.
#ifndef VELORIN_CO_IPC_H
#define VELORIN_CO_IPC_H

#include "CoLock.h"
#include "CoMutex.h"

#include <string>
#include <vector>

namespace Velorin {
namespace CoIpc {

class Message {
public:
    enum { DEFAULT_SIZE = 128, STEP = 128 };

    explicit Message(int id);
    virtual ~Message();

    int getId() const { return messageId_; }
    // The read/write position.
    int getOffset() const { return offset_; }
    // Capacity in bytes.
    int getSize() const { return size_; }
    // Back to the start, so that the message is read from its beginning.
    void rewind() { offset_ = 0; }

    // n raw bytes at the position, growing the message as needed.
    void write(const void* data, int n);
    // A 4-byte length, then the bytes of the text (no terminator).
    void write(const char* text);
    // n raw bytes from the position. Reading past the capacity stops the
    // process.
    void read(void* data, int n);
    // Appends a text written by write(const char*) to text.
    void read(std::string& text);

    void putBool(bool value) { write(&value, sizeof value); }
    void putChar(char value) { write(&value, sizeof value); }
    void putInt(int value) { write(&value, sizeof value); }
    void putFloat(float value) { write(&value, sizeof value); }
    void putPtr(void* value) { write(&value, sizeof value); }
    void putString(const char* text) { write(text); }
    void putData(const void* data, int n) { write(data, n); }

    bool getBool();
    char getChar();
    int getInt();
    float getFloat();
    void* getPtr();
    void getString(std::string& text) { read(text); }
    void getData(void* data, int n) { read(data, n); }

    // Appends message at the end of this message's chain.
    void setNextMessage(Message* message);
    // The next message of the chain, which is detached from this one.
    Message* getNextMessage();

private:
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Makes room for n bytes in all.
    void checkSize(long long n);

    int messageId_;
    int offset_;
    char staticBuffer_[DEFAULT_SIZE];
    char* buffer_;
    int size_;
    Message* next_;
};

// A named queue of messages; any thread may add, one reader is woken per
// message.
class MessageQueue {
public:
    explicit MessageQueue(const char* name);
    ~MessageQueue();

    // Queues message (the queue owns it until it is taken).
    void addMessage(Message* message);
    // The oldest message, detached; with wait blocks until there is one,
    // without returns null when the queue is empty. The caller owns it.
    Message* getNextMessage(bool wait);
    const std::string& getName() const { return name_; }
    bool isEmpty();

private:
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    std::string name_;
    CoLock queueEmptyLock_;  // counts queued messages
    CoMutex mutex_;
    Message* first_;
    Message* last_;
};

typedef std::vector<MessageQueue*> MessageQueueList;

// The process-wide registry of queues: one queue per name, kept until the
// process ends.
class Manager {
public:
    // The queue named name, created when none has that name. A null name
    // stops the process.
    static MessageQueue* getMessageQueue(const char* name);

    ~Manager();

private:
    Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    static Manager& instance();

    CoLock lock_;
    MessageQueueList queues_;
};

// An endpoint that drains its queue and hands each message to handleMessage.
// One endpoint is meant to be drained by one thread.
class Base {
public:
    enum {
        MSG_PROXY_ADDED = 0,
        MSG_PROXY_DELETED = 1,
        MSG_OBJECT_DELETED = 2,
        MSG_EXTENSION = 3  // first id free for applications
    };

    // The endpoint's queue is the registry's queue name (none for null).
    explicit Base(const char* name = nullptr);
    virtual ~Base();

    // Handles messages while there are any; with wait, never returns.
    void processAllNetMessages(bool wait);
    // Handles at most one message; returns whether messages are still queued.
    bool processOneNetMessage(bool wait);
    // Waits for and handles messages until a handler calls
    // stopProcessMessages(); returns whether messages are still queued.
    bool processNetMessagesUntilStop();
    void stopProcessMessages() { continueProcessing_ = false; }
    bool messagesPending();
    MessageQueue* getQueue() const { return queue_; }

protected:
    // True when the message was handled. The message is deleted afterwards.
    virtual bool handleMessage(Message& message) = 0;

    MessageQueue* queue_;
    bool continueProcessing_;

private:
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    void handle(Message* message);
};

// An endpoint that proxies announce themselves to.
class Object : public Base {
public:
    explicit Object(const char* name);
    ~Object() override;

protected:
    bool handleMessage(Message& message) override;
    virtual void proxyAdded(MessageQueue* queue);
    virtual void proxyDeleted(MessageQueue* queue);

    // Queues message on a proxy's queue.
    void notifyProxy(MessageQueue* queue, Message* message);
    int getNumberOfProxies() const { return static_cast<int>(proxies_.size()); }

    MessageQueueList proxies_;  // not owned
};

// The other end of an Object. Its own queue is the one that its most-derived
// class gives Base; a plain Proxy has none and announces nothing.
class Proxy : public virtual Base {
public:
    explicit Proxy(const char* objectName);
    ~Proxy() override;

    // Tell the object that this proxy's queue is added / removed.
    void observeObject();
    void unobserveObject();
    // Queues message on the object's queue.
    void sendMessage(Message* message);

protected:
    bool handleMessage(Message& message) override;

    MessageQueue* object_;
};

} // namespace CoIpc
} // namespace Velorin

#endif
