// The date and time path tokens: nine tokens that resolve to parts of the
// current local date and time.
//
//   <date>  2021_01_01   <time> 13h05   <YYYY> 2021   <YY> 21
//   <MM>    01           <DD>   01      <hh>   13     <mm> 05   <ss> 09
//
// A derived producer may supply the time and put prefixes into the token
// names ("<" + prefix + "date>") and display names. Tokens ask the producer
// for the time at every resolution, so they may be resolved only while
// their producer lives (a resolver keeps its producers alive).
#ifndef VELORIN_CO_TIME_TOKEN_PRODUCER_H
#define VELORIN_CO_TIME_TOKEN_PRODUCER_H

#include "CoTokenProducer.h"

#include <cstdint>
#include <string>

class CoTimeTokenProducer : public Velorin::CoTokenProducer {
public:
    CoTimeTokenProducer();
    ~CoTimeTokenProducer() override;

    // Appends nine new tokens, in the order of the table above.
    void produce(Velorin::CoToken::PtrList& tokens) const override;

    // The time the tokens show, in microseconds since the epoch: now.
    virtual uint64_t getTime() const;
    // Put in front of each display name: empty.
    virtual std::string getDisplayNamePrefix() const;
    // Put between "<" and each name: empty.
    virtual std::string getTokenNamePrefix() const;
};

#endif
