/*
 * Lets a Workspace use SingleInstanceLock without the core knowing it, by translating its states
 * and handing out a factory for WorkspaceOptions.
 */
#pragma once
// The desktop's single-instance lock in the form the workspace takes it.
#include "core/workspace/workspace.h"
#include "platform/instance_lock.h"

#include <memory>

namespace velmar::platform {

class InstanceDataRootLock final : public DataRootLock {
public:
    explicit InstanceDataRootLock(const std::filesystem::path& dataRoot) : lock_(dataRoot) {}
    State TryLock() override
    {
        switch (lock_.TryLock()) {
        case SingleInstanceLock::State::Locked: return State::Locked;
        case SingleInstanceLock::State::HeldByOther: return State::HeldByOther;
        // Leaves the switch instead of returning, so an unexpected value also ends as Error.
        case SingleInstanceLock::State::Error: break;
        }
        return State::Error;
    }
    std::string Holder() const override { return lock_.Holder(); }

private:
    SingleInstanceLock lock_;
};

inline DataRootLockFactory InstanceLockFactory()
{
    // Only creates the lock object; Workspace::Open calls TryLock on it afterwards.
    return [](const std::filesystem::path& dataRoot) { return std::make_unique<InstanceDataRootLock>(dataRoot); };
}

} // namespace velmar::platform
