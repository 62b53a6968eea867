/*
 * Passes a handler's registration and interest changes to the loop it holds; without a loop, only
 * the handler's own bits change.
 */
#include "transport/socket/NetReactor.h"

NetReactor::NetReactor() : m_loop(GetProcessQuorix()) {}

void NetReactor::AddReactor() {
  if (Quorix* loop = m_loop.load()) loop->AddReactor(this);
}

void NetReactor::ModifyReactor() {
  if (Quorix* loop = m_loop.load()) loop->ModifyReactor(this);
}

void NetReactor::RemoveReactor() {
  if (GetSocketHandle() == kZyInvalidSocket) return;
  if (Quorix* loop = m_loop.load()) loop->RemoveReactor(this);
}

void NetReactor::EnableRead(bool on) { ChangeInterest(REACTOR_READ, on); }

void NetReactor::EnableWrite(bool on) { ChangeInterest(REACTOR_WRITE, on); }

void NetReactor::ChangeInterest(uint32_t bit, bool on) {
  // The atomic call returns the bits from before, so of two threads setting the same bit only one
  // tells the loop.
  const uint32_t before = on ? m_interest.fetch_or(bit) : m_interest.fetch_and(~bit);
  if (((before & bit) != 0) != on) ModifyReactor();
}
