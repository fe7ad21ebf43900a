// The server handle: a thin shell over its VelorinServerImp, and the views
// of the path-translation tables.
#include "VelorinClientAPI.h"

#include "VelorinNodeImp.h"
#include "VelorinServerImp.h"

#include "macros.h"

// --- views of the translation tables ---------------------------------------------

VelorinServerHandle::TranslationGroup::TranslationGroup() : imp_(new VelorinPathTranslationGroup) {}

// Each view owns a record of its own. Copying the pointer instead would make two destructors
// delete the same record.
VelorinServerHandle::TranslationGroup::TranslationGroup(const TranslationGroup& other)
    : imp_(new VelorinPathTranslationGroup(*other.imp_))
{
}

VelorinServerHandle::TranslationGroup::~TranslationGroup()
{
    delete imp_;
}

// The argument is a record, not a view, so this picks the overload below and does not call itself.
VelorinServerHandle::TranslationGroup& VelorinServerHandle::TranslationGroup::operator=(const TranslationGroup& o)
{
    return *this = *o.imp_;
}

// The view's record is reused and overwritten in place. Texts obtained from the view earlier must
// not be used after an assignment.
VelorinServerHandle::TranslationGroup& VelorinServerHandle::TranslationGroup::operator=(
    const VelorinPathTranslationGroup& i)
{
    if (!imp_)
        imp_ = new VelorinPathTranslationGroup;
    *imp_ = i;
    return *this;
}

// The text belongs to the view's record: copy it if it is needed after the view is assigned to or
// destroyed.
const char* VelorinServerHandle::TranslationGroup::getGroupName() const
{
    return imp_->groupName_.c_str();
}

// The record holds the system as an enum value, which is turned into text here; an
// OsTypeTranslation holds its types as text already.
const char* VelorinServerHandle::TranslationGroup::getOSType() const
{
    return VelorinOS::OsTypeStr(imp_->osType_);
}

int VelorinServerHandle::TranslationGroup::getNumHosts() const
{
    return static_cast<int>(imp_->hosts_.size());
}

// Valid indexes run from 0 to getNumHosts() - 1. With two hosts, 2 and -1 both give null, so a
// caller must test the result before using it as text.
const char* VelorinServerHandle::TranslationGroup::getHost(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= imp_->hosts_.size())
        return nullptr;
    return imp_->hosts_[index].c_str();
}

// A new view starts with a record of its own, so the getters can be called before
// getHostTranslation() has filled it.
VelorinServerHandle::HostTranslation::HostTranslation() : imp_(new VelorinHostTranslation) {}

// A deep copy, as for the group view: the two can be changed and destroyed independently.
VelorinServerHandle::HostTranslation::HostTranslation(const HostTranslation& other)
    : imp_(new VelorinHostTranslation(*other.imp_))
{
}

VelorinServerHandle::HostTranslation::~HostTranslation()
{
    delete imp_;
}

VelorinServerHandle::HostTranslation& VelorinServerHandle::HostTranslation::operator=(const HostTranslation& o)
{
    return *this = *o.imp_;
}

// Lets getHostTranslation() fill a caller's view straight from a record; the view keeps a copy and
// no link to the source.
VelorinServerHandle::HostTranslation& VelorinServerHandle::HostTranslation::operator=(const VelorinHostTranslation& i)
{
    if (!imp_)
        imp_ = new VelorinHostTranslation;
    *imp_ = i;
    return *this;
}

// This and the three getters below return pointers into the view's record, with the same lifetime
// as the group's texts.
const char* VelorinServerHandle::HostTranslation::getSourceHost() const
{
    return imp_->srcHost_.c_str();
}

const char* VelorinServerHandle::HostTranslation::getSourcePath() const
{
    return imp_->srcPath_.c_str();
}

const char* VelorinServerHandle::HostTranslation::getDestinationHost() const
{
    return imp_->dstHost_.c_str();
}

const char* VelorinServerHandle::HostTranslation::getDestinationPath() const
{
    return imp_->dstPath_.c_str();
}

VelorinServerHandle::OsTypeTranslation::OsTypeTranslation() : imp_(new VelorinOsTypeTranslation) {}

// Copies the record for the same reason as the other two views: the destructor deletes it.
VelorinServerHandle::OsTypeTranslation::OsTypeTranslation(const OsTypeTranslation& other)
    : imp_(new VelorinOsTypeTranslation(*other.imp_))
{
}

VelorinServerHandle::OsTypeTranslation::~OsTypeTranslation()
{
    delete imp_;
}

VelorinServerHandle::OsTypeTranslation& VelorinServerHandle::OsTypeTranslation::operator=(const OsTypeTranslation& o)
{
    return *this = *o.imp_;
}

// Both assignments end here, so a field added to the record needs no change in this class as long
// as the record's own assignment copies it.
VelorinServerHandle::OsTypeTranslation& VelorinServerHandle::OsTypeTranslation::operator=(
    const VelorinOsTypeTranslation& i)
{
    if (!imp_)
        imp_ = new VelorinOsTypeTranslation;
    *imp_ = i;
    return *this;
}

const char* VelorinServerHandle::OsTypeTranslation::getSourceType() const
{
    return imp_->srcType_.c_str();
}

const char* VelorinServerHandle::OsTypeTranslation::getSourcePath() const
{
    return imp_->srcPath_.c_str();
}

const char* VelorinServerHandle::OsTypeTranslation::getDestinationType() const
{
    return imp_->dstType_.c_str();
}

const char* VelorinServerHandle::OsTypeTranslation::getDestinationPath() const
{
    return imp_->dstPath_.c_str();
}

// --- the handle -----------------------------------------------------------------------

VelorinServerHandle::VelorinServerHandle(const VelorinServerId& serverId) : imp_(new VelorinServerImp(serverId)) {}

// Only the server id is taken over. The copy gets its own VelorinServerImp, so each handle deletes
// its own, and whatever state the original's implementation had gathered is not passed on.
VelorinServerHandle::VelorinServerHandle(const VelorinServerHandle& server)
    : imp_(new VelorinServerImp(server.getId()))
{
}

// VelorinNodeImp keeps a plain pointer to a server handle and reaches the implementation through
// it, so the handle must outlive the node handles that point to it.
VelorinServerHandle::~VelorinServerHandle()
{
    delete imp_;
}

// The forwarding methods come through here. It is const but returns a changeable implementation,
// so a const handle does not promise that the state behind it stays the same.
VelorinServerImp& VelorinServerHandle::imp() const
{
    KZ_ASSERT(imp_ != 0);
    return *imp_;
}

const VelorinServerId& VelorinServerHandle::getId() const
{
    return imp().getId();
}

const char* VelorinServerHandle::getIdStr() const
{
    // The first getId() gives the id object held by the implementation, the second its text, so
    // the pointer must not outlive this handle.
    return getId().getId();
}

bool VelorinServerHandle::getInfo(VelorinServerInfo& info) const
{
    return imp().getInfo(info);
}

bool VelorinServerHandle::getStorageId(VelorinStr& id) const
{
    return imp().getStorageId(id);
}

bool VelorinServerHandle::getDisplayName(VelorinStr& name) const
{
    return imp().getDisplayName(name);
}

const char* VelorinServerHandle::getHostName() const
{
    return imp().getHostName();
}

const char* VelorinServerHandle::getHostUUID() const
{
    return imp().getHostUUID();
}

bool VelorinServerHandle::getProtocolVersion(int& major, int& minor) const
{
    return imp().getProtocolVersion(major, minor);
}

// There are two answers: the returned bool and greaterOrEqual. Test the returned one first, since
// a false there is no statement about the version.
bool VelorinServerHandle::compareVersion(bool& greaterOrEqual, int major, int minor, int maint, int build) const
{
    return imp().compareVersion(greaterOrEqual, major, minor, maint, build);
}

bool VelorinServerHandle::getRootNode(VelorinNodeHandle& root) const
{
    // The id goes into a local first, so a failed request leaves the caller's node handle
    // untouched. On success the id and the server are set together, because a node id is used
    // through the server handle it belongs to.
    VelorinNodeId id;
    if (!imp().getRootNode(id))
        return false;
    root.setNodeId(id);
    root.setServer(*this);
    return true;
}

bool VelorinServerHandle::getVendor(VelorinStr& vendor) const
{
    return imp().getVendor(vendor);
}

bool VelorinServerHandle::getProduct(VelorinStr& product) const
{
    return imp().getProduct(product);
}

bool VelorinServerHandle::getVersion(int& major, int& minor) const
{
    return imp().getVersion(major, minor);
}

bool VelorinServerHandle::ping(unsigned int timeoutMS) const
{
    return imp().ping(timeoutMS);
}

bool VelorinServerHandle::registerEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr,
                                               const char* streamFormat, const char* metaData)
{
    // A handler is a precondition, asserted here and not reported as a failure through the return
    // value.
    KZ_ASSERT(hdlr);
    return imp().registerNodeEventHandler(subject, hdlr, streamFormat, metaData);
}

// A registration is named by the subject and the handler alone; the stream format and metadata
// given at registration are not asked for again.
bool VelorinServerHandle::unregisterEventHandler(const VelorinNodeId& subject, VelorinNodeEvent::Handler* hdlr)
{
    KZ_ASSERT(hdlr);
    return imp().unregisterNodeEventHandler(subject, hdlr);
}

void VelorinServerHandle::stop(const char* reason) const
{
    imp().stop(reason);
}

void VelorinServerHandle::disconnect()
{
    imp().disconnect();
}

bool VelorinServerHandle::isConnected() const
{
    return imp().isConnected();
}

// Ask the same handle whose call failed: a copy has its own implementation and does not know this
// one's error.
const char* VelorinServerHandle::lastError() const
{
    return imp().lastError();
}

bool VelorinServerHandle::readFrame(const char* frameId, void* buf, size_t bufSize, const char* nextFrameId1,
                                    const char* nextFrameId2)
{
    // The short form is the same read with no parameters, passed on as a null block of size 0.
    return imp().readFrame(frameId, nullptr, 0, buf, bufSize, nextFrameId1, nextFrameId2);
}

bool VelorinServerHandle::readFrame(const char* frameId, const void* params, size_t paramsSize, void* buf,
                                    size_t bufSize, const char* nextFrameId1, const char* nextFrameId2)
{
    return imp().readFrame(frameId, params, paramsSize, buf, bufSize, nextFrameId1, nextFrameId2);
}

bool VelorinServerHandle::writeFrame(const char* frameId, const void* buf, size_t bufSize)
{
    return imp().writeFrame(frameId, buf, bufSize);
}

bool VelorinServerHandle::readStream(const char* streamId, void* buf, size_t bufSize, size_t itemOffset,
                                     size_t size, size_t& numItems)
{
    return imp().readStream(streamId, buf, bufSize, itemOffset, size, numItems);
}

bool VelorinServerHandle::pushStream(const char* streamId, const char* localFilePath)
{
    return imp().pushStream(streamId, localFilePath);
}

bool VelorinServerHandle::pullStream(const char* streamId, const char* localFilePath)
{
    return imp().pullStream(streamId, localFilePath);
}

bool VelorinServerHandle::invalidateCache()
{
    return imp().invalidateCache();
}

bool VelorinServerHandle::translatePaths(const VelorinStrList& srcPaths, VelorinStrList& dstPaths,
                                         const char* srcHost, const char* dstHost, VelorinOS::OsType srcOS,
                                         VelorinOS::OsType dstOS)
{
    return imp().translatePaths(srcPaths, dstPaths, srcHost, dstHost, srcOS, dstOS);
}

// Wraps the single path in a list of one and takes the first result, so both forms follow the same
// translation rules.
bool VelorinServerHandle::translatePath(const VelorinStr& srcPath, VelorinStr& dstPath, const char* srcHost,
                                        const char* dstHost, VelorinOS::OsType srcOS, VelorinOS::OsType dstOS)
{
    VelorinStrList sources;
    sources.push_back(srcPath.c_str());
    VelorinStrList translated;
    if (!translatePaths(sources, translated, srcHost, dstHost, srcOS, dstOS))
        return false;
    // On success with an empty result list the caller gets an empty path, while a failure returned
    // above leaves dstPath as it was.
    dstPath = translated.size() > 0 ? translated[0] : "";
    return true;
}

// The count and the records are fetched by separate calls, so a loop over the indexes should still
// check the result of each getTranslationGroup().
bool VelorinServerHandle::getNumTranslationGroups(int& numGroups)
{
    return imp().getNumTranslationGroups(numGroups);
}

bool VelorinServerHandle::getTranslationGroup(int index, TranslationGroup& group)
{
    // The record is fetched into a local and copied into the view only on success, so a failure
    // keeps the caller's old group. The index is passed on as given, without a range check here.
    VelorinPathTranslationGroup record;
    if (!imp().getTranslationGroup(index, record))
        return false;
    group = record;
    return true;
}

bool VelorinServerHandle::getNumHostTranslations(int& numHostTranslations)
{
    return imp().getNumHostTranslations(numHostTranslations);
}

bool VelorinServerHandle::getHostTranslation(int index, HostTranslation& hostTranslation)
{
    VelorinHostTranslation record;
    if (!imp().getHostTranslation(index, record))
        return false;
    // Uses the assignment from a record, so the view holds a snapshot that stays readable on its
    // own after this handle is gone.
    hostTranslation = record;
    return true;
}

bool VelorinServerHandle::getNumOsTypeTranslations(int& numOsTypeTranslations)
{
    return imp().getNumOsTypeTranslations(numOsTypeTranslations);
}

bool VelorinServerHandle::getOsTypeTranslation(int index, OsTypeTranslation& osTypeTranslation)
{
    // Same pattern as the two look-ups above: nothing reaches the caller's view until the
    // implementation has reported success.
    VelorinOsTypeTranslation record;
    if (!imp().getOsTypeTranslation(index, record))
        return false;
    osTypeTranslation = record;
    return true;
}
