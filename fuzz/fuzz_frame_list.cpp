// Parses arbitrary text with each frame-list parser, using an offset and a
// count taken from the first two bytes, then writes the result's text and
// binary forms and checks that the view over the binary block, a clone and
// the re-parsed text give the same list.
#include "CoException.h"
#include "qoFrameList.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::vector<unsigned char> binaryOf(const QOFrameList& list, std::unique_ptr<QOFrameList>* view)
{
    const size_t size = list.binarySize();
    require(size % 8 == 0);
    std::vector<uint64_t> block(size / 8 + 1, 0);
    QOFrameList* v = nullptr;
    require(list.toBinary(block.data(), view ? &v : nullptr) == size);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(block.data());
    std::vector<unsigned char> out(bytes, bytes + size);
    if (view) {
        view->reset(v);
        // The view refers to the block: compare while it is alive.
        std::string listText, viewText;
        list.toText(listText);
        (*view)->toText(viewText);
        require(listText == viewText);
        require((*view)->size() == list.size());
        require(binaryOf(**view, nullptr) == out);
        view->reset();
    }
    return out;
}

QOFrameList* parse(char kind, const char* text, int offset, int count)
{
    switch (kind) {
    case 'i': return new QOFrameIdListVal(text, offset, count, true);
    case 'I': return new QOFrameIdListVal(text, offset, count, false);
    case 'f': return new QOFrameFileListValStd(text, offset, count);
    case 's': return new QOMovieFileSegment(text, offset, count);
    default: return new QOColouredSegment(text, offset, count);
    }
}

int countOf(uint8_t b)
{
    if (b >= 250)
        return INT_MAX;
    if (b >= 128)
        return 127 - b;  // negative
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int offset = static_cast<int8_t>(data[0]);
    const int count = countOf(data[1]);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    for (char kind : {'i', 'I', 'f', 's', 'c'}) {
        std::unique_ptr<QOFrameList> list;
        try {
            list.reset(parse(kind, text.c_str(), offset, count));
        } catch (const Velorin::CoException&) {
            continue;
        }
        require(list->size() >= 0 && (count < 0 || list->size() <= count));
        std::string listText;
        list->toText(listText);
        std::unique_ptr<QOFrameList> view;
        const std::vector<unsigned char> bytes = binaryOf(*list, &view);

        // The text form reads back as the same list.
        std::unique_ptr<QOFrameList> again(parse(kind == 'I' ? 'i' : kind, listText.c_str(), 0, INT_MAX));
        std::string againText;
        again->toText(againText);
        require(againText == listText);

        std::unique_ptr<QOFrameList> copy(list->clone());
        require(binaryOf(*copy, nullptr) == bytes);
        std::unique_ptr<QOFrameList> sub(list->subList(list->size() / 2, count < 0 ? 0 : count));
        require(sub->size() <= list->size());
        std::string subText;
        sub->toText(subText);
        binaryOf(*sub, &view);
    }
    return 0;
}
