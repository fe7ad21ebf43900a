// Typed hints carried by subject/observer notifications.
//
// Every hint class has a static class_id handed out by unique_SH_id() when
// the process loads; a hint object carries the id of its class (or an id
// given by a derived class), and observers test it with isA().
#ifndef VELORIN_CO_SUBJECT_HINT_H
#define VELORIN_CO_SUBJECT_HINT_H

namespace Velorin {

class CoSubjectHint {
public:
    enum { INVALID_TYPE_ID = -1 };

    virtual ~CoSubjectHint() = 0;

    bool isA(int id) const { return _typeId == id; }
    int isA() const { return _typeId; }
    bool isValid() const { return _typeId != INVALID_TYPE_ID; }

    // Next hint type id of the process: 1, 2, 3, ...
    static int unique_SH_id();

protected:
    CoSubjectHint() : _typeId(INVALID_TYPE_ID) {}
    explicit CoSubjectHint(int typeId) : _typeId(typeId) {}
    CoSubjectHint(const CoSubjectHint&) = default;
    CoSubjectHint& operator=(const CoSubjectHint&) = default;

private:
    int _typeId;
};

// A notification with this hint is never delivered.
class CoNoHint : public CoSubjectHint {
public:
    static int class_id;

    CoNoHint() : CoSubjectHint(class_id) {}
    explicit CoNoHint(int typeId) : CoSubjectHint(typeId) {}
    ~CoNoHint() override;
};

// The subject's content changed.
class CoContentChangedHint : public CoSubjectHint {
public:
    static int class_id;

    CoContentChangedHint() : CoSubjectHint(class_id) {}
    ~CoContentChangedHint() override;

protected:
    // For hint classes derived from this one, with their own class_id.
    explicit CoContentChangedHint(int typeId) : CoSubjectHint(typeId) {}
};

} // namespace Velorin

#endif
