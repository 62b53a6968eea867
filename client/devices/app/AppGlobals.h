#pragma once
// The published pointers of the two registries: the one device registry and
// the cloud device map (after login). Each is set once on the user-interface
// thread by the object that owns it and read anywhere: the draw hooks of the
// device and player libraries and the cloud frame callback read them on the
// libraries' threads, so each is an atomic pointer.
#include <atomic>

class CDeviceMng;
class CP2PDeviceMng;

// An atomic pointer read as a plain one: the owner's store is released, a
// reader's load acquired.
template <class T>
class PublishedPointer {
 public:
  constexpr PublishedPointer() = default;
  PublishedPointer(const PublishedPointer&) = delete;
  PublishedPointer& operator=(const PublishedPointer&) = delete;

  PublishedPointer& operator=(T* value) {
    value_.store(value, std::memory_order_release);
    return *this;
  }
  T* get() const { return value_.load(std::memory_order_acquire); }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }

 private:
  std::atomic<T*> value_{nullptr};
};

extern PublishedPointer<CDeviceMng> g_pDeviceMng;
extern PublishedPointer<CP2PDeviceMng> g_pP2PDeviceMng;

// Copies the application object's two registry pointers.
void SetRegistryGlobals(CDeviceMng* deviceMng, CP2PDeviceMng* p2pDeviceMng);
