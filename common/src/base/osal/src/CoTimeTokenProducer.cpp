/*
 * Builds path tokens from a table of name endings, display names and strftime formats. produce()
 * reads the prefixes once and fixes them in the token names, while each token calls back into its
 * producer for the time whenever it is resolved.
 */
#include "CoTimeTokenProducer.h"

#include "CoTime.h"

namespace {

// One date or time token: the producer's time formatted with strftime.
class DateToken : public Velorin::CoToken {
public:
    DateToken(const CoTimeTokenProducer& producer, const std::string& name,
              const std::string& display, const std::string& format)
        : CoToken(name, display, NO_PROPERTIES), _format(format), _producer(producer)
    {
    }

    using CoToken::resolve;
    std::string resolve(const std::string&) override
    {
        // getTime() is virtual, so a derived producer's time is used. The format is not null, so
        // the date default does not apply.
        return Velorin::CoTime::getDateStr(_producer.getTime(), _format.c_str());
    }

private:
    const std::string _format;
    // Refers to the producer without owning it.
    const CoTimeTokenProducer& _producer;
};

struct DateTokenSpec {
    // Carries the closing bracket; produce() supplies the opening one, so prefix "x" and "date>"
    // make "<xdate>".
    const char* suffix;
    const char* display;
    const char* format;
};

// The years are calendar years, matching the month and day beside them.
const DateTokenSpec s_dateTokens[] = {
    {"date>", "Date", "%Y_%m_%d"},
    {"time>", "Time", "%Hh%M"},
    {"YYYY>", "Year (YYYY)", "%Y"},
    {"YY>", "Year (YY)", "%y"},
    {"MM>", "Month", "%m"},
    {"DD>", "Day", "%d"},
    {"hh>", "Hour", "%H"},
    {"mm>", "Minute", "%M"},
    {"ss>", "Second", "%S"},
};

} // namespace

CoTimeTokenProducer::CoTimeTokenProducer() = default;

CoTimeTokenProducer::~CoTimeTokenProducer() = default;

void CoTimeTokenProducer::produce(Velorin::CoToken::PtrList& tokens) const
{
    const std::string namePrefix = "<" + getTokenNamePrefix();
    const std::string displayPrefix = getDisplayNamePrefix();
    for (const DateTokenSpec& spec : s_dateTokens)
        tokens.push_back(new DateToken(*this, namePrefix + spec.suffix,
                                       displayPrefix + spec.display, spec.format));
}

uint64_t CoTimeTokenProducer::getTime() const
{
    return Velorin::CoTime::getTime();
}

std::string CoTimeTokenProducer::getDisplayNamePrefix() const
{
    return std::string();
}

std::string CoTimeTokenProducer::getTokenNamePrefix() const
{
    return std::string();
}
