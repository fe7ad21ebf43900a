/*
 * Replaces the tokens written in a text by values from the tokens of the attached producers. The
 * tokens are kept in _tokenCache, which notify() empties on a content change and init() fills
 * again at the next query. resolve() first completes the text through appendRequired(), then walks
 * it from left to right with a TokenIterator, giving each known token the text before it as a
 * hint. A list of names per thread stops a token from being evaluated inside its own evaluation.
 */
#include "CoTokenResolver.h"

#include "macros.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <unordered_set>

namespace Velorin {

namespace {

const size_t NONE = std::string::npos;

// One token occurrence in a text.
struct TokenValue {
    std::string _text;  // the token's name: start delimiter, name, end delimiter
    size_t _pos = NONE; // position of the start delimiter
    size_t _padding = 0;
    size_t _startIndex = 0;
    size_t _startIndexLength = 0; // its delimiter included
    size_t _increment = 0;
    size_t _incrementLength = 0;  // its delimiter included

    bool isValid() const { return !_text.empty(); }
    // From the start delimiter to the end delimiter, both included.
    size_t getLength() const
    {
        return _text.size() + _padding + _startIndexLength + _incrementLength;
    }
};

// Walks the occurrences of one text, which may change between steps.
class TokenIterator {
public:
    // Keeps a reference to text, which must outlive the iterator. A pad, start-index or increment
    // delimiter of 0 switches that part of the syntax off.
    TokenIterator(const std::string& text, char start, char end, char pad, char startIndex,
                  char increment)
        : _text(text), _start(start), _end(end), _pad(pad), _startIndex(startIndex),
          _increment(increment), _currentPos(text.find(start))
    {
    }

    // Cuts the suffixes off from the right until the bare name is left. With the delimiters < > #
    // @ +, the text <f##@5+2> gives increment 2 (length 2), start index 5 (length 2), padding 2
    // and the name <f>; getLength() adds up to the 9 characters written.
    TokenValue getNext()
    {
        while (_currentPos != NONE) {
            size_t s = _currentPos;
            size_t e = _text.find(_end, s);
            if (e == NONE) {
                // No end delimiter follows s, so none follows a later start either: the loop runs
                // out and an invalid value is returned.
                _currentPos = _text.find(_start, s + 1);
                continue;
            }
            TokenValue value;
            size_t end = e;
            // The increment is written last and so is read first. The other way round, end would
            // already lie before its delimiter and the increment would be missed.
            if (_increment != 0) {
                size_t d = extractNumeric(s, _increment, end, value._increment,
                                          value._incrementLength);
                if (d != NONE)
                    end = d;
            }
            if (_startIndex != 0) {
                size_t d = extractNumeric(s, _startIndex, end, value._startIndex,
                                          value._startIndexLength);
                if (d != NONE)
                    end = d;
            }
            if (_pad != 0 && end > s + 1 && _text[end - 1] == _pad) {
                size_t p = end - 1;
                while (p > s && _text[p] == _pad)
                    --p;
                value._padding = end - 1 - p;
            }
            value._text = _text.substr(s, end - s - value._padding);
            value._text += _end;
            value._pos = s;
            // Goes on just after this start, not after the end, so an inner token is still found:
            // <a<b> is returned first, then <b>.
            _currentPos = _text.find(_start, s + 1);
            return value;
        }
        return TokenValue();
    }

    // Needed after the text has changed, because the stored position refers to the old text.
    void setPosition(size_t pos) { _currentPos = _text.find(_start, pos); }

private:
    // Reads the number after the first delimiter found from the occurrence's
    // start s up to endPos; returns the delimiter's position or NONE.
    size_t extractNumeric(size_t s, char delimiter, size_t endPos, size_t& value,
                          size_t& valueLength) const
    {
        size_t d = _text.find(delimiter, s);
        if (d == NONE || d >= endPos)
            return NONE;
        std::string digits = _text.substr(d + 1, endPos - d - 1);
        // strtol stops at the first character that is not part of the number and gives 0 when
        // there is none. Only the low 32 bits are kept: with a 64-bit long, 4294967297 becomes 1.
        int32_t number = static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<unsigned long>(std::strtol(digits.c_str(), nullptr, 10))));
        value = static_cast<size_t>(static_cast<int64_t>(number));
        valueLength = endPos - d;
        return d;
    }

    const std::string& _text;
    const char _start;
    const char _end;
    const char _pad;
    const char _startIndex;
    const char _increment;
    size_t _currentPos;
};

typedef std::deque<std::string> NameDeque;

// Names of the tokens whose values are being computed on this thread.
class CoTokenGuard {
public:
    explicit CoTokenGuard(const std::string& tokenName) : _tokenName(tokenName)
    {
        getEvaluatedTokenNames().push_back(tokenName);
    }
    ~CoTokenGuard()
    {
        // Guards must end in the reverse order of their creation, which holds as long as they are
        // local variables.
        KZ_DEV_ASSERT(_tokenName == getEvaluatedTokenNames().back());
        getEvaluatedTokenNames().pop_back();
    }

    static NameDeque& getEvaluatedTokenNames()
    {
        // One list per thread, so an evaluation on one thread does not block the same token on
        // another.
        static thread_local NameDeque names;
        return names;
    }

    static bool isEvaluatingToken(const std::string& tokenName)
    {
        for (const std::string& name : getEvaluatedTokenNames()) {
            if (name == tokenName)
                return true;
        }
        return false;
    }

private:
    CoTokenGuard(const CoTokenGuard&) = delete;
    CoTokenGuard& operator=(const CoTokenGuard&) = delete;

    const std::string _tokenName;
};

// Digits only: an empty value, a sign or a decimal point makes it false, and such a value is not
// padded.
bool isNumeric(const std::string& number)
{
    if (number.empty())
        return false;
    for (char c : number) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A decimal number written with at least width digits. Digits are kept as
// they are, so a number of any length keeps its value.
std::string zeroPadded(const std::string& digits, size_t width)
{
    // Old leading zeros go first, so the width counts from the bare number: 007 with width 2
    // becomes 07, 000 becomes 00, and 1234 stays whole.
    size_t first = digits.find_first_not_of('0');
    std::string number = first == NONE ? std::string("0") : digits.substr(first);
    if (number.size() < width)
        number.insert(0, width - number.size(), '0');
    return number;
}

} // namespace

CoTokenResolver::CoTokenResolver(const CoTokenProducer::PtrList& producers, char startDelimiter,
                                 char endDelimiter, char padDelimiter, char startIndexDelimiter,
                                 char incrementDelimiter)
    : _startDelimiter(startDelimiter), _endDelimiter(endDelimiter), _padDelimiter(padDelimiter),
      _startIndexDelimiter(startIndexDelimiter), _incrementDelimiter(incrementDelimiter)
{
    add(producers);
}

CoTokenResolver::~CoTokenResolver()
{
    // attach() registered this object as an observer, so it must be detached before its members
    // are destroyed.
    detachFromSubjects();
}

void CoTokenResolver::add(const CoTokenProducer::PtrList& producers)
{
    // Must come before the new producers are attached. Their tokens would make the cache
    // non-empty, and init() would then no longer fetch those of the older producers.
    init();
    for (const CoTokenProducer::Ptr& producer : producers) {
        if (!producer)
            continue;
        _producers.push_back(producer);
        attach(*producer);
    }
}

void CoTokenResolver::attach(const CoTokenProducer& producer) const
{
    // The cast is needed because the cache is filled from const queries, while a producer needs an
    // observer it can notify.
    producer.addObserver(const_cast<CoTokenResolver&>(*this));
    CoToken::PtrList tokens;
    producer.produce(tokens);
    addTokens(tokens);
}

void CoTokenResolver::addTokens(const CoToken::PtrList& tokens) const
{
    _tokenCache.insert(_tokenCache.end(), tokens.begin(), tokens.end());
}

void CoTokenResolver::init() const
{
    // An empty cache is the only sign that tokens have to be fetched, so producers that yield none
    // are asked again at each call.
    if (!_tokenCache.empty())
        return;
    for (const CoTokenProducer::Ptr& producer : _producers)
        attach(*producer);
}

CoToken::Ptr CoTokenResolver::findToken(const std::string& tokenName) const
{
    init();
    return findTokenPostInit(tokenName);
}

// Expects init() to have run. The first enabled match wins, so producers added earlier take
// precedence, and a disabled token does not hide a later one of the same name.
CoToken::Ptr CoTokenResolver::findTokenPostInit(const std::string& tokenName) const
{
    for (const CoToken::Ptr& token : _tokenCache) {
        if (token->isEnabled() && token->getName() == tokenName)
            return token;
    }
    return CoToken::Ptr();
}

void CoTokenResolver::getAvailable(CoToken::PtrList& tokens) const
{
    init();
    for (const CoToken::Ptr& token : _tokenCache) {
        if (token->isEnabled())
            tokens.push_back(token);
    }
}

// Inserts the missing header, required and trailer tokens. With the required token <v> and the
// trailer <ext>, the text <a>.<ext> has its trailer at 4 and becomes <a>.<v><ext>. addedText is
// appended to and receives the required and trailer names, not the header.
std::string CoTokenResolver::appendRequired(const std::string& text, std::string& addedText) const
{
    init();

    std::string presentHeader;
    std::string presentTrailer;
    size_t presentTrailerPos = NONE;
    std::unordered_set<std::string> found;
    TokenIterator it(text, _startDelimiter, _endDelimiter, _padDelimiter, _startIndexDelimiter,
                     _incrementDelimiter);
    for (TokenValue value = it.getNext(); value.isValid(); value = it.getNext()) {
        if (value._pos == 0)
            presentHeader = value._text;
        if (value._pos + value.getLength() == text.size()) {
            presentTrailer = value._text;
            presentTrailerPos = value._pos;
        }
        // The name is stored without padding and numbers, so a required token written with them
        // counts as present.
        found.insert(value._text);
    }

    std::string result = text;
    size_t insertAt = text.size();
    std::string added;
    std::string trailerToAdd;
    std::string headerToAdd;
    for (const CoToken::Ptr& token : _tokenCache) {
        if (!token->isEnabled())
            continue;
        const std::string& name = token->getName();
        CoToken::Properties properties = token->getProperties();
        // The order of the tests decides for a token with several properties: a trailer is not
        // treated as a header, nor either of them as merely required.
        if (properties.isSet(CoToken::TRAILER_TOKEN)) {
            if (presentTrailerPos != NONE && name == presentTrailer)
                insertAt = presentTrailerPos;
            else
                trailerToAdd = name;
        } else if (properties.isSet(CoToken::HEADER_TOKEN)) {
            if (name != presentHeader)
                headerToAdd = name;
        } else if (properties.isSet(CoToken::REQUIRED_TOKEN)) {
            if (found.find(name) == found.end())
                added += name;
        }
    }
    added += trailerToAdd;
    // Done before the header goes in at 0, which would shift insertAt.
    result.insert(insertAt, added);
    result.insert(0, headerToAdd);
    addedText += added;
    return result;
}

bool CoTokenResolver::needsResolving(const char* text) const
{
    if (!text)
        return false;
    init();
    std::string scratch;
    // The completed text is examined, so a text without any token still needs resolving when a
    // known one would be added to it.
    std::string t = appendRequired(text, scratch);
    TokenIterator it(t, _startDelimiter, _endDelimiter, _padDelimiter, _startIndexDelimiter,
                     _incrementDelimiter);
    for (TokenValue value = it.getNext(); value.isValid(); value = it.getNext()) {
        if (findTokenPostInit(value._text))
            return true;
    }
    return false;
}

std::string CoTokenResolver::resolve(const std::string& text) const
{
    init();
    std::string scratch;
    std::string result = appendRequired(text, scratch);
    TokenIterator it(result, _startDelimiter, _endDelimiter, _padDelimiter, _startIndexDelimiter,
                     _incrementDelimiter);
    for (TokenValue occurrence = it.getNext(); occurrence.isValid(); occurrence = it.getNext()) {
        CoToken::Ptr token = findTokenPostInit(occurrence._text);
        if (!token)
            continue; // left as written; the walk goes on after its start

        std::string value;
        // A token met again while its own value is being computed keeps the empty value, which
        // ends the recursion. The guard lasts only for the call to resolve().
        if (!CoTokenGuard::isEvaluatingToken(occurrence._text)) {
            CoTokenGuard guard(occurrence._text);
            value = token->resolve(result.substr(0, occurrence._pos),
                                   static_cast<unsigned int>(occurrence._startIndex),
                                   static_cast<unsigned int>(occurrence._increment));
        }
        // Two pad characters turn the value 7 into 07; a value that is not purely digits goes in
        // as it is.
        if (occurrence._padding != 0 && isNumeric(value))
            value = zeroPadded(value, occurrence._padding);

        // Changes the very string that the iterator refers to, so its position has to be set anew
        // after the value.
        result.replace(occurrence._pos, occurrence.getLength(), value);
        // The value itself is never searched for tokens.
        it.setPosition(occurrence._pos + value.size());
    }
    return result;
}

void CoTokenResolver::notify(const CoWeakSubject& subject, const CoSubjectHint& hint)
{
    if (!dynamic_cast<const CoContentChangedHint*>(&hint)
        || !dynamic_cast<const CoTokenProducer*>(&subject))
        KZ_DEV_ASSERT(! "Unhandled hint");

    // Tested before the general case because a ResolveHint is a content change too. The tokens are
    // still good, so the cache stays.
    if (dynamic_cast<const CoTokenProducer::ResolveHint*>(&hint)) {
        dispatchNotification(CoTokenProducer::ResolveHint());
        return;
    }
    // Emptied before observers are told, so that one which queries at once gets freshly fetched
    // tokens.
    _tokenCache.clear();
    dispatchNotification(CoContentChangedHint());
}

} // namespace Velorin
