// Writes a new database with kdbxweb, as KeeWeb makes one: node kdbxweb_make.js OUT PASSWORD writes
// OUT (one entry "e" in the default group) and OUT.xml, the document it holds.
const kdbxweb = require('kdbxweb');
const { argon2d, argon2id } = require('hash-wasm');
const fs = require('fs');
kdbxweb.CryptoEngine.setArgon2Impl((password, salt, memory, iterations, length, parallelism, type, version) =>
  (type === 2 ? argon2id : argon2d)({password: new Uint8Array(password), salt: new Uint8Array(salt), parallelism,
    iterations, memorySize: memory, hashLength: length, outputType: 'binary'}));
(async () => {
  const [out, password] = process.argv.slice(2);
  const db = kdbxweb.Kdbx.create(new kdbxweb.Credentials(kdbxweb.ProtectedValue.fromString(password)), 'Web');
  const e = db.createEntry(db.getDefaultGroup());
  e.fields.set('Title', 'e');
  e.fields.set('Password', kdbxweb.ProtectedValue.fromString('from-kdbxweb'));
  const xml = await db.saveXml();
  fs.writeFileSync(out + '.xml', xml);
  fs.writeFileSync(out, Buffer.from(await db.save()));
})().catch(e => { console.error(e); process.exit(1); });
