// Argon2d and Argon2id through the reference implementation (libargon2), one thread per lane.
#include <argon2.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "kdbx/crypto/kdf.h"

namespace kdbx::crypto {

Status Argon2(const Argon2Params& p, std::span<uint8_t> tag) {
  for (ByteView b : {p.Password, p.Salt, p.Secret, p.AssocData}) {
    if (b.size() > UINT32_MAX) return Fail(ErrorKind::Kdf, "argon2: input longer than 4 GiB");
  }
  // libargon2 takes non-const pointers but, without the clearing flags, only reads the inputs.
  auto in = [](ByteView b) { return const_cast<uint8_t*>(b.data()); };
  argon2_context ctx{};
  ctx.out = tag.data();
  ctx.outlen = static_cast<uint32_t>(tag.size());
  ctx.pwd = in(p.Password);
  ctx.pwdlen = static_cast<uint32_t>(p.Password.size());
  ctx.salt = in(p.Salt);
  ctx.saltlen = static_cast<uint32_t>(p.Salt.size());
  ctx.secret = in(p.Secret);
  ctx.secretlen = static_cast<uint32_t>(p.Secret.size());
  ctx.ad = in(p.AssocData);
  ctx.adlen = static_cast<uint32_t>(p.AssocData.size());
  ctx.t_cost = p.Passes;
  ctx.m_cost = p.MemoryKiB;
  ctx.lanes = p.Lanes;
  ctx.threads = p.Lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, p.Type == Argon2Type::ID ? Argon2_id : Argon2_d);
  if (rc == ARGON2_OK) return {};
  std::string reason = argon2_error_message(rc);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Fail(ErrorKind::Kdf, "argon2: " + reason);
}

}  // namespace kdbx::crypto
