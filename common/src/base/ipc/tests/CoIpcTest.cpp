/*
 * Tests message passing inside one process from the bottom up: the byte buffer of a Message, the
 * named queues handed out by Manager, and the Object and Proxy endpoints that talk through them. A
 * message is written, rewound and read in the same order, since the buffer holds values without
 * type marks. Messages put on a queue are allocated with new, and whoever takes one off deletes
 * it. Endpoints handle nothing by themselves: a test queues messages and then calls one of the
 * process methods on the receiver.
 */
#include "CoIpc.h"

#include "../../osal/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Velorin;
using namespace Velorin::CoIpc;

namespace {

// Queue names are process-wide: give each test its own.
std::string uniqueName(const char* base)
{
    // Gives names such as "a.1234.1", from the process id and a running number. The counter is not
    // synchronized, so call this from the test's main thread only.
    static int counter = 0;
    return std::string(base) + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

// ---------------------------------------------------------------- messages

TEST(CoIpcMessage, EachPutTakesItsNumberOfBytesAndReadsBack)
{
    Message m(42);
    int data[3] = {7, 8, 9};
    char ptrTarget = 0;
    // The steps run in this order on one message, and the reads below must follow the same order.
    const struct {
        const char* what;
        std::function<void()> put;
        int bytes;
    } steps[] = {
        {"bool", [&] { m.putBool(true); }, 1},
        {"char", [&] { m.putChar('x'); }, 1},
        {"int", [&] { m.putInt(-123456); }, 4},
        {"float", [&] { m.putFloat(2.5f); }, 4},
        {"pointer", [&] { m.putPtr(&ptrTarget); }, static_cast<int>(sizeof(void*))},
        {"string", [&] { m.putString("hello"); }, 4 + 5},
        {"empty string", [&] { m.putString(""); }, 4},
        {"data", [&] { m.putData(data, sizeof data); }, 12},
    };
    // Running total of the expected position. Values are packed without padding: after the bool
    // and the char, the int starts at offset 2.
    int offset = 0;
    for (const auto& step : steps) {
        step.put();
        offset += step.bytes;
        EXPECT_EQ(offset, m.getOffset()) << step.what;
    }

    // Writing and reading share one position, so it has to go back to the start before the first
    // read.
    m.rewind();
    EXPECT_EQ(42, m.getId());
    EXPECT_TRUE(m.getBool());
    EXPECT_EQ('x', m.getChar());
    EXPECT_EQ(-123456, m.getInt());
    EXPECT_EQ(2.5f, m.getFloat());
    EXPECT_EQ(&ptrTarget, m.getPtr());
    std::string s;
    m.getString(s);
    EXPECT_EQ("hello", s);
    // Cleared so that a leftover "hello" cannot be mistaken for the result of reading the empty
    // string.
    s.clear();
    m.getString(s);
    EXPECT_EQ("", s);
    int back[3] = {};
    m.getData(back, sizeof back);
    EXPECT_EQ(0, std::memcmp(data, back, sizeof data));
    // Reading back took exactly as many bytes as writing did.
    EXPECT_EQ(offset, m.getOffset());
}

TEST(CoIpcMessage, StringLayoutAndAppendingRead)
{
    Message m(0);
    m.putString("abc");
    m.rewind();
    std::string s;
    m.getString(s);
    EXPECT_EQ("abc", s);
    // Four bytes of length and three characters: 4 + 3 = 7.
    EXPECT_EQ(7, m.getOffset());

    // The length comes first, the bytes follow without a terminator.
    m.rewind();
    EXPECT_EQ(3, m.getInt());
    EXPECT_EQ('a', m.getChar());

    // A read appends to the text it is given.
    m.rewind();
    std::string prefix = "x:";
    m.read(prefix);
    EXPECT_EQ("x:abc", prefix);
}

TEST(CoIpcMessage, GrowsInStepsAndKeepsItsContent)
{
    // Both sides of the first step are covered: 128 bytes still fit the initial buffer, one more
    // byte moves the capacity to 256. A write that fits exactly, like 256, does not grow the
    // buffer further.
    const struct {
        int written;
        int capacity;
    } cases[] = {{0, 128}, {128, 128}, {129, 256}, {200, 256}, {256, 256}, {1000, 1024}};
    for (const auto& c : cases) {
        std::vector<char> bytes(static_cast<size_t>(c.written));
        for (int i = 0; i < c.written; ++i) {
            // As 7 is odd, the pattern repeats only after 256 bytes, so a block copied to the
            // wrong place while growing would show up.
            bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
        }
        Message m(1);
        // The first case writes 0 bytes from an empty vector, which must leave the capacity as it
        // is.
        m.write(bytes.data(), c.written);
        EXPECT_EQ(c.capacity, m.getSize()) << c.written;
        m.rewind();
        std::vector<char> back(bytes.size());
        m.read(back.data(), c.written);
        EXPECT_EQ(bytes, back) << c.written;
    }

    // Growing twice: from the inner buffer to the heap, then on the heap.
    Message m(1);
    // 100 ints of 4 bytes make 400 bytes, which end up in a buffer of 512. The small writes make
    // the buffer grow while it already holds data.
    for (int i = 0; i < 100; ++i) {
        m.putInt(i);
    }
    EXPECT_EQ(512, m.getSize());
    m.rewind();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(i, m.getInt());
    }
}

TEST(CoIpcMessage, ReadsAreBoundedByCapacityNotByWhatWasWritten)
{
    Message m(1);
    m.putInt(5);
    m.rewind();
    char all[Message::DEFAULT_SIZE];
    // Reads 128 bytes although only 4 were written. The limit is the capacity, so a reader has to
    // know the layout and gets no error for reading too far within it.
    m.read(all, sizeof all);  // unwritten bytes, but within the capacity
    EXPECT_EQ(Message::DEFAULT_SIZE, m.getOffset());
    EXPECT_EQ(0, all[100]);
}

TEST(CoIpcMessageDeathTest, ReadingPastTheCapacityStopsTheProcess)
{
    Message m(1);
    // One byte more than the initial capacity, the smallest read that fails.
    char big[Message::DEFAULT_SIZE + 1];
    EXPECT_DEATH(m.read(big, sizeof big), "size \\+ offset_");

    // A string whose length runs past the capacity.
    Message bad(1);
    // getString takes this int as the length of the text. 1000 bytes do not fit into the 128 of
    // the buffer, so the bounds check stops the process before they are copied.
    bad.putInt(1000);
    bad.rewind();
    std::string s;
    EXPECT_DEATH(bad.getString(s), "size \\+ offset_");
}

TEST(CoIpcMessage, ChainsAppendAndDetach)
{
    Message a(1), b(2), c(3);
    // Both calls are made on a, yet the chain becomes a, b, c: the second call follows the chain
    // to its end instead of replacing b.
    a.setNextMessage(&b);
    a.setNextMessage(&c);  // at the end of the chain
    // getNextMessage also cuts the link, so the second call gives null. Only the link of a is cut,
    // and c still hangs on b.
    EXPECT_EQ(&b, a.getNextMessage());
    EXPECT_EQ(nullptr, a.getNextMessage());
    EXPECT_EQ(&c, b.getNextMessage());
}

// ------------------------------------------------------ queues and registry

TEST(CoIpcManager, OneQueuePerName)
{
    const std::string a = uniqueName("a");
    const std::string b = uniqueName("b");
    // The pointers belong to the registry; the callers here never delete a queue.
    MessageQueue* qa = Manager::getMessageQueue(a.c_str());
    EXPECT_EQ(qa, Manager::getMessageQueue(a.c_str()));
    EXPECT_NE(qa, Manager::getMessageQueue(b.c_str()));
    EXPECT_EQ(a, qa->getName());

    // Threads asking for one new name at once all get the same queue.
    const std::string c = uniqueName("c");
    std::vector<std::future<MessageQueue*>> askers;
    // Eight threads race for a name not seen before, to show that looking up and creating happen
    // as one step. With a gap between the two, some would get a queue of their own.
    for (int i = 0; i < 8; ++i) {
        askers.push_back(std::async(std::launch::async,
                                    [&] { return Manager::getMessageQueue(c.c_str()); }));
    }
    // The result of a future can be taken only once, so the first is kept for the comparisons.
    MessageQueue* first = askers[0].get();
    for (size_t i = 1; i < askers.size(); ++i) {
        EXPECT_EQ(first, askers[i].get());
    }
}

TEST(CoIpcManager, PostsWhetherTheQueueWasFoundOrCreated)
{
    const std::string name = uniqueName("logged");
    VelorinTest::LogCapture log;
    // The first call creates the queue and the second finds it, which accounts for the two
    // messages checked below.
    Manager::getMessageQueue(name.c_str());
    Manager::getMessageQueue(name.c_str());
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Message queue '" + name + "' created."));
    EXPECT_TRUE(log.has(CoMsg::LEVEL_DEBUG, "Message queue '" + name + "' found."));
}

TEST(CoIpcManagerDeathTest, NullNameStopsTheProcess)
{
    EXPECT_DEATH(Manager::getMessageQueue(nullptr), "name != 0");
}

TEST(CoIpcQueue, FirstInFirstOutAndWaitingReader)
{
    MessageQueue* queue = Manager::getMessageQueue(uniqueName("q").c_str());
    EXPECT_TRUE(queue->isEmpty());
    // With false an empty queue gives null at once; with true the call waits for a message.
    EXPECT_EQ(nullptr, queue->getNextMessage(false));

    queue->addMessage(new Message(1));
    queue->addMessage(new Message(2));
    EXPECT_FALSE(queue->isEmpty());
    Message* m = queue->getNextMessage(false);
    EXPECT_EQ(1, m->getId());
    EXPECT_EQ(nullptr, m->getNextMessage());  // detached from the chain
    delete m;
    m = queue->getNextMessage(true);
    EXPECT_EQ(2, m->getId());
    delete m;
    EXPECT_TRUE(queue->isEmpty());

    // A waiting reader is woken by a message from another thread; the queue
    // still works after running empty.
    auto reader = std::async(std::launch::async, [&] {
        Message* got = queue->getNextMessage(true);
        // Copied before the delete, because the reader owns the message and it is gone afterwards.
        const int id = got->getId();
        delete got;
        return id;
    });
    // Gives the reader time to block on the empty queue; should it be slower, it finds the message
    // waiting and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue->addMessage(new Message(3));
    EXPECT_EQ(3, reader.get());
}

// --------------------------------------------------------------- endpoints

// An object that records what it receives and answers its proxies.
class RecordingObject : public Object {
public:
    // Keeps the ids that reach handleMessage and the queue names from the two proxy hooks, so
    // tests can compare the whole sequence. Nothing is recorded until a process method runs.
    explicit RecordingObject(const char* name) : Object(name) {}

    std::vector<int> ids;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    // No recorded id is negative, so by default processing is not stopped.
    int stopOn = -1;

    int proxies() const { return getNumberOfProxies(); }
    void answerAll(int id)
    {
        // Each queue gets a message of its own: the receiver deletes what it reads and a message
        // has one chain link, so a single message could not be put on several queues.
        for (MessageQueue* queue : proxies_) {
            notifyProxy(queue, new Message(id));
        }
    }

protected:
    bool handleMessage(Message& message) override
    {
        // The base class goes first because it handles the arrival and departure of proxies, which
        // is what calls the two hooks below. True means that the message has been dealt with.
        if (Object::handleMessage(message)) {
            return true;
        }
        // Ids below MSG_EXTENSION are kept for the base classes. Returning false leaves such a
        // message unhandled, and it is then reported and dropped.
        if (message.getId() < MSG_EXTENSION) {
            return false;
        }
        ids.push_back(message.getId());
        // The id is recorded before the stop, so the stopping message itself still appears in the
        // list.
        if (message.getId() == stopOn) {
            stopProcessMessages();
        }
        return true;
    }
    void proxyAdded(MessageQueue* queue) override { added.push_back(queue->getName()); }
    void proxyDeleted(MessageQueue* queue) override { removed.push_back(queue->getName()); }
};

// A proxy with a queue of its own (named by the most-derived class).
class OwnQueueProxy : public Proxy {
public:
    // Base is a virtual base, so it is initialized here and not by Proxy. Naming it with a queue
    // name is what gives this proxy a queue, and with it the ability to receive messages.
    OwnQueueProxy(const char* own, const char* object) : Base(own), Proxy(object) {}

    std::vector<int> ids;

protected:
    bool handleMessage(Message& message) override
    {
        // Messages that Proxy deals with itself do not appear in ids.
        if (Proxy::handleMessage(message)) {
            return true;
        }
        ids.push_back(message.getId());
        return true;
    }
};

TEST(CoIpcEndpoints, ProxiesAnnounceThemselvesAndTalkToTheObject)
{
    const std::string objectName = uniqueName("object");
    const std::string proxyName = uniqueName("proxy");
    RecordingObject object(objectName.c_str());
    {
        OwnQueueProxy proxy(proxyName.c_str(), objectName.c_str());
        // The constructor only queues the announcement; the object does not know the proxy until
        // it processes its messages.
        EXPECT_TRUE(object.messagesPending());
        object.processAllNetMessages(false);
        EXPECT_EQ(1, object.proxies());
        EXPECT_EQ(std::vector<std::string>{proxyName}, object.added);

        // Proxy to object, and back.
        Message* m = new Message(Base::MSG_EXTENSION + 1);
        // Hands the message over: it is deleted on the receiving side and must not be touched here
        // again.
        proxy.sendMessage(m);
        object.processAllNetMessages(false);
        EXPECT_EQ(std::vector<int>{Base::MSG_EXTENSION + 1}, object.ids);
        // Answers travel through the queue that the object learned from the announcement, so this
        // works only after the processing above.
        object.answerAll(Base::MSG_EXTENSION + 2);
        object.answerAll(Base::MSG_OBJECT_DELETED);
        // The result tells whether messages are still waiting: true after the first of the two,
        // false after the second. Comparing with false inside EXPECT_FALSE means that true is
        // expected.
        EXPECT_FALSE(proxy.processOneNetMessage(false) == false);  // one more queued
        EXPECT_FALSE(proxy.processOneNetMessage(false));
        // Both messages were processed but only one was recorded, because Proxy itself handled
        // MSG_OBJECT_DELETED.
        EXPECT_EQ(std::vector<int>{Base::MSG_EXTENSION + 2}, proxy.ids);
    }
    // The destroyed proxy said goodbye.
    object.processAllNetMessages(false);
    // The goodbye queued when the proxy left its scope has now been read, which is why the
    // processing has to come first.
    EXPECT_EQ(0, object.proxies());
    EXPECT_EQ(std::vector<std::string>{proxyName}, object.removed);
}

TEST(CoIpcEndpoints, UnknownProxyRemovalIsReported)
{
    RecordingObject object(uniqueName("object").c_str());
    // Built by hand as a proxy's goodbye, with the queue name as its content. No proxy of that
    // name was announced, so the object only warns and the hook for removed proxies is not called.
    Message* m = new Message(Base::MSG_PROXY_DELETED);
    m->putString("nobody");
    object.getQueue()->addMessage(m);
    VelorinTest::LogCapture log;
    object.processAllNetMessages(false);
    EXPECT_TRUE(log.has(CoMsg::LEVEL_WARN, "Proxy nobody not removed"));
    EXPECT_TRUE(object.removed.empty());
}

TEST(CoIpcEndpoints, PlainProxySendsNothing)
{
    const std::string objectName = uniqueName("object");
    RecordingObject object(objectName.c_str());
    {
        // Made with the object's name alone, so it has no queue of its own. The process methods
        // then return false right away, and even the one that runs until a stop does not wait.
        Proxy plain(objectName.c_str());
        EXPECT_EQ(nullptr, plain.getQueue());
        EXPECT_FALSE(plain.processOneNetMessage(false));
        EXPECT_FALSE(plain.processNetMessagesUntilStop());
    }
    // Neither its construction nor its destruction left a message for the object.
    EXPECT_FALSE(object.messagesPending());
}

TEST(CoIpcEndpoints, UnhandledMessageIsReportedAndDropped)
{
    RecordingObject object(uniqueName("object").c_str());
    EXPECT_FALSE(object.processOneNetMessage(false));  // empty: returns at once

    // Queued on an object, which has no handling for this id; RecordingObject refuses it too
    // because it is below MSG_EXTENSION.
    object.getQueue()->addMessage(new Message(Base::MSG_OBJECT_DELETED));
    ::testing::internal::CaptureStdout();
    // False because nothing is left in the queue. The warning goes to stdout, so it is caught
    // there and not by a LogCapture.
    EXPECT_FALSE(object.processOneNetMessage(false));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("WARNING: Message dropped: id = 2")) << out;
    EXPECT_FALSE(object.messagesPending());
}

TEST(CoIpcEndpoints, ProcessingUntilStopLeavesLaterMessagesQueued)
{
    RecordingObject object(uniqueName("object").c_str());
    object.stopOn = 11;
    for (int id : {10, 11, 12}) {
        object.getQueue()->addMessage(new Message(id));
    }
    // True because 12 is still queued behind the stopping message; it is handled first by the next
    // call.
    EXPECT_TRUE(object.processNetMessagesUntilStop());
    EXPECT_EQ((std::vector<int>{10, 11}), object.ids);

    // Waits for messages from another thread until the stop.
    object.stopOn = 14;
    std::thread sender([&] {
        // The main thread has handled 12 and is normally waiting on an empty queue by now, so the
        // sender has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        object.getQueue()->addMessage(new Message(13));
        object.getQueue()->addMessage(new Message(14));
    });
    // The earlier stop does not carry over: this call handles 12 and 13, then stops at 14 with
    // nothing left, hence false.
    EXPECT_FALSE(object.processNetMessagesUntilStop());
    sender.join();
    EXPECT_EQ((std::vector<int>{10, 11, 12, 13, 14}), object.ids);
}

TEST(CoIpcEndpoints, MessagesAreReadFromTheirStart)
{
    // The writer leaves the position at the end; the handler reads from 0.
    struct Reader : Object {
        explicit Reader(const char* name) : Object(name) {}
        int got = 0;
        // Does not pass messages on to Object, so proxies could not register here; only the
        // position at which the message arrives matters.
        bool handleMessage(Message& m) override
        {
            got = m.getInt();
            return true;
        }
    } reader(uniqueName("reader").c_str());
    Message* m = new Message(Base::MSG_EXTENSION);
    // Leaves the position at 4. Without a rewind before delivery the handler would read the next
    // four, unwritten bytes and not 77.
    m->putInt(77);
    reader.getQueue()->addMessage(m);
    reader.processAllNetMessages(false);
    EXPECT_EQ(77, reader.got);
}

} // namespace
