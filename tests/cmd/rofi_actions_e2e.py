"""tarnwick rofi as rofi's script mode runs it (ROFI_RETV, ROFI_INFO): the rows and their options, picks by
info, the actions on custom keys, the field menu, open-url, and what a call that is not a password does."""
import os
import time

import e2e as n
from e2e import harness as s

MASTER = "actions-master-3"
P = n.Protected

TREE = n.group(
    "Personal",
    n.group("Email",
            n.entry("Gmail", "gmail-pw", UserName="me@example.com", URL="https://mail.example.com", tags="mail;web",
                    Notes="first line\nsecond line", Recovery=P("recovery-secret"), Plain="plain-value",
                    uuid="11111111111111111111111111111111"),
            # Lists as the same line as the first.
            n.entry("Gmail", "gmail-2-pw", UserName="second@example.com", uuid="22222222222222222222222222222222")),
    n.entry("Hidden", "hidden-pw", UserName=P("hidden-user"), URL=P("https://hidden.example.com/token"),
            uuid="33333333333333333333333333333333"),
    n.entry("R&D <b>", "rd-pw", UserName="multi\nline\tuser", URL="cmd://calc.exe",
            uuid="44444444444444444444444444444444"),
    n.entry("Files", "files-pw", URL="  FTP://files.example.com/pub  ", uuid="55555555555555555555555555555555"),
    n.entry("No URL", "nourl-pw", uuid="66666666666666666666666666666666"),
    n.entry("Mail", "mail-pw", URL="MailTo:someone@example.com", uuid="77777777777777777777777777777777"),
    n.entry("Script", "script-pw", URL="javascript:alert(1)", uuid="88888888888888888888888888888888"),
)
GMAIL, GMAIL_2, HIDDEN, RD, FILES, NO_URL, MAIL, SCRIPT = ("%d" % d * 32 for d in range(1, 9))
BARE = ("Personal/Email/Gmail\nPersonal/Email/Gmail\nPersonal/Hidden\nPersonal/R&D <b>\nPersonal/Files\n"
        "Personal/No URL\nPersonal/Mail\nPersonal/Script\n")
HELP = ("Enter: copy password · Alt+1: auto-type · Alt+2: type user name · Alt+3: type password · Alt+4: copy TOTP"
        " · Alt+5: copy user name · Alt+6: open URL · Alt+7: fields · Alt+8: type TOTP")
ASK_ROW = "Enter Master Password\0info\x1fquestion:master-password\n"
QUESTION_ROW = "Type the path of your KeePass database\0nonselectable\x1ftrue\x1finfo\x1fquestion:database\n"
SECRETS = ["gmail-pw", "gmail-2-pw", "recovery-secret", "hidden-pw", "hidden-user", "hidden.example.com", MASTER]
RETV_PICK, RETV_TYPED = 1, 2
# After the question's row was picked and the empty password failed.
PICKED = ('A typed password that rofi still matched to this line (a word beginning with "-", or a part of '
          '"Enter Master Password") was not sent: confirm it with Control+Enter')


def key(n_):
    """ROFI_RETV of the custom key kb-custom-N."""
    return 9 + n_


def parse(out):
    """A page of rofi's script mode: ({mode option: value}, [(row text, {row option: value})])."""
    options, rows = {}, []
    for line in out.split("\n")[:-1]:
        if line.startswith("\0"):
            name, value = line[1:].split("\x1f", 1)
            options[name] = value
            continue
        text, _, extras = line.partition("\0")
        fields = extras.split("\x1f") if extras else []
        rows.append((text, dict(zip(fields[::2], fields[1::2]))))
    return options, rows


class ActionsTest(n.OwnDatabaseTest):
    prefix = "tarnwick-actions-"
    master = MASTER
    tree = TREE

    def setUp(self):
        super().setUp()
        self.config("")

    def config(self, more):
        self.home.write_config("database: %s\n%s" % (self.db, more))

    def menu(self, retv, *args, info=None, env=None, binary=None):
        """One call as rofi makes it; returns the exit status and the output."""
        extra = {"ROFI_RETV": str(retv), "ROFI_INFO": info}
        extra.update(env or {})
        r = s.run(["rofi"] + list(args), self.home, extra_env=self.x.env(extra), timeout=30, binary=binary)
        return r.returncode, r.stdout.decode()

    def unlock(self):
        rc, out = self.menu(RETV_TYPED, MASTER)
        self.assertEqual(rc, 0, out)
        return out

    def assertNoSecret(self, out):
        for secret in SECRETS:
            self.assertNotIn(secret, out)

    def assertFailedOver(self, result, message):
        """The call failed with message as the menu's message line, above the whole listing again."""
        rc, out = result
        options, rows = parse(out)
        self.assertEqual((rc, options.get("message")), (1, message), out)
        self.assertEqual("".join(text + "\n" for text, _ in rows), BARE)

    def test_the_rows_and_their_options(self):
        for out in [self.unlock(), self.menu(0)[1]]:
            options, rows = parse(out)
            self.assertTrue(out.startswith("\0use-hot-keys\x1ftrue\n\0message\x1f"), out)
            self.assertEqual(options, {"use-hot-keys": "true", "message": HELP})
            # The listed lines are the bare listing's, byte for byte.
            self.assertEqual("".join(text + "\n" for text, _ in rows), BARE)
            self.assertEqual([r[1] for r in rows], [
                {"info": GMAIL, "meta": "me@example.com https://mail.example.com mail,web"},
                {"info": GMAIL_2, "meta": "second@example.com"},
                # A protected user name and URL are never searchable words.
                {"info": HIDDEN},
                # Control characters of a field are spaces: it never adds a row or an option.
                {"info": RD, "meta": "multi line user cmd://calc.exe"},
                {"info": FILES, "meta": "  FTP://files.example.com/pub  "},
                {"info": NO_URL},
                {"info": MAIL, "meta": "MailTo:someone@example.com"},
                {"info": SCRIPT, "meta": "javascript:alert(1)"},
            ])
            self.assertNoSecret(out)
        # Off the launcher the listing is as it always was.
        r = s.run(["rofi"], self.home, extra_env=self.x.env())
        self.assertEqual((r.returncode, r.stdout.decode()), (0, BARE))

    def test_the_help_line_follows_the_bindings(self):
        self.unlock()
        cases = [("rofi_key_9: copy-url\n", HELP + " · Alt+9: copy URL"),
                 ("rofi_key_1: none\nrofi_key_12: fields\n", HELP.replace(" · Alt+1: auto-type", "") + " · Alt+@: fields"),
                 ("rofi_help: false\n", None)]
        for more, want in cases:
            with self.subTest(more):
                self.config(more)
                self.assertEqual(parse(self.menu(0)[1])[0].get("message"), want)
        # A later call of the same menu replaces the message a failure left, even without help.
        self.assertEqual(parse(self.menu(99, "Personal/Files", info=FILES)[1])[0], {"use-hot-keys": "true", "message": " "})

    def test_a_pick_finds_its_entry_by_info_first(self):
        self.unlock()
        cases = [(GMAIL_2, b"gmail-2-pw"), (GMAIL, b"gmail-pw"),
                 # An older launcher, or an info that names no entry any longer: the line decides.
                 (None, b"gmail-pw"), ("9" * 32, b"gmail-pw"), ("listing-of-nothing", b"gmail-pw")]
        for info, password in cases:
            with self.subTest(info=info):
                self.x.set_clipboard(b"before")
                self.assertEqual(self.menu(RETV_PICK, "Personal/Email/Gmail", info=info), (0, ""))
                self.assertEqual(self.x.clipboard(unlike=b"before"), password)
        # Typed text that is an entry's whole line is a pick of it; any other is not, and is never shown.
        self.x.set_clipboard(b"before")
        self.assertEqual(self.menu(RETV_TYPED, "Personal/Mail"), (0, ""))
        self.assertEqual(self.x.clipboard(unlike=b"before"), b"mail-pw")
        self.x.set_clipboard(b"before")
        result = self.menu(RETV_TYPED, "hidden-pw")
        self.assertFailedOver(result, "Invalid Path")
        self.assertNoSecret(result[1])
        self.assertEqual(self.x.clipboard(), b"before")

    def test_copy_actions_on_custom_keys(self):
        self.config("rofi_key_9: copy-url\nrofi_key_10: copy-password\nclip_timeout: 2\n")
        self.unlock()
        cases = [(key(5), GMAIL, b"me@example.com"), (key(5), HIDDEN, b"hidden-user"),
                 (key(9), FILES, b"  FTP://files.example.com/pub  "), (key(10), GMAIL_2, b"gmail-2-pw")]
        for retv, info, value in cases:
            with self.subTest(retv=retv, info=info):
                self.x.set_clipboard(b"before")
                self.assertEqual(self.menu(retv, "Personal/Email/Gmail", info=info), (0, ""))
                self.assertEqual(self.x.clipboard(unlike=b"before"), value)
        # Every copy goes through the clipboard keeper: clip_timeout takes it back.
        deadline = time.monotonic() + 10
        while self.x.clipboard() is not None and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIsNone(self.x.clipboard())
        # A key bound to nothing shows the menu again and does nothing.
        self.config("rofi_key_5: none\n")
        self.x.set_clipboard(b"before")
        rc, out = self.menu(key(5), "Personal/Email/Gmail", info=GMAIL)
        self.assertEqual((rc, "".join(t + "\n" for t, _ in parse(out)[1])), (0, BARE))
        self.assertEqual(self.x.clipboard(), b"before")

    def test_every_value_handed_out_is_resolved(self):
        target, alias = "a" * 32, "b" * 32
        n.make_db(self.db, MASTER, n.group(
            "R", n.entry("Target", "target-pw", UserName="alice@example.com", URL="https://target.example",
                         PIN="4711", uuid=target),
            n.entry("Alias", "{REF:P@I:%s}" % target.upper(), UserName="{REF:U@T:Target}",
                    URL="{REF:A@I:%s}" % target.upper(), PIN="{REF:P@T:Target}", uuid=alias)))
        self.config("rofi_key_9: copy-url\n")
        self.unlock()
        field = lambda key: "field:%s:%s" % (alias, key.encode().hex())
        cases = [(RETV_PICK, alias, b"target-pw"), (key(5), alias, b"alice@example.com"),
                 (key(9), alias, b"https://target.example"), (RETV_PICK, field("UserName"), b"alice@example.com"),
                 (RETV_PICK, field("PIN"), b"target-pw")]
        for retv, info, value in cases:
            with self.subTest(retv=retv, info=info):
                self.x.set_clipboard(b"before")
                self.assertEqual(self.menu(retv, "R/Alias", info=info), (0, ""))
                self.assertEqual(self.x.clipboard(unlike=b"before"), value)
        # The field menu shows a reference as stored: what it names may be protected.
        rows = parse(self.menu(key(7), "R/Alias", info=alias)[1])[1]
        self.assertIn("UserName: {REF:U@T:Target}", [t for t, _ in rows])

    def test_open_url_hands_one_argument_to_xdg_open(self):
        self.unlock()
        bin_dir = os.path.join(self.home.path, "bin")
        os.mkdir(bin_dir)
        log = os.path.join(self.home.path, "xdg-open.log")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            # Each call's arguments, one per line, and a line that ends the call.
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%%s]\\n' \"$a\"; done >> %s\necho end >> %s\n" % (log, log))
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = {"PATH": bin_dir + ":" + os.environ["PATH"]}
        opened = [(GMAIL, "https://mail.example.com"), (FILES, "FTP://files.example.com/pub"),
                  (MAIL, "MailTo:someone@example.com")]
        for info, url in opened:
            with self.subTest(info=info):
                if os.path.exists(log):
                    os.remove(log)
                self.assertEqual(self.menu(key(6), "x", info=info, env=env), (0, ""))
                self.assertEqual(wait_for_ending(log, "end\n"), "[%s]\nend\n" % url)
        refused = [(RD, 'not opened: "cmd" URLs are refused (only http, https, ftp and mailto URLs are opened)'),
                   (SCRIPT, 'not opened: "javascript" URLs are refused (only http, https, ftp and mailto URLs are opened)'),
                   (NO_URL, "the entry has no URL")]
        os.remove(log)
        for info, message in refused:
            with self.subTest(info=info):
                self.assertFailedOver(self.menu(key(6), "x", info=info, env=env), message)
        self.assertFalse(os.path.exists(log))
        # A protected URL is opened, and named by nothing.
        self.assertEqual(self.menu(key(6), "x", info=HIDDEN, env=env), (0, ""))

    def test_a_failed_action_leaves_the_clipboard_and_says_why(self):
        self.unlock()
        self.assertFailedOver(self.menu(key(4), "Personal/No URL", info=NO_URL), "the entry has no TOTP set up")
        self.assertEqual(self.x.clipboard(), b"before")
        # The copy tool is missing: the menu says so and goes on.
        self.config("copy_tool: xclip\n")
        env = {"PATH": "/nonexistent"}
        self.assertFailedOver(self.menu(key(5), "Personal/Email/Gmail", info=GMAIL, env=env),
                              "user name not copied: copy_tool: xclip is not installed (not found on PATH)")
        self.assertEqual(self.x.clipboard(), b"before")
        # A tool that never takes the text holds a pick up for 5 s, not for as long as it runs.
        tools = os.path.join(self.home.path, "hanging")
        os.mkdir(tools)
        with open(os.path.join(tools, "xclip"), "w") as f:
            f.write("#!/bin/sh\nexec /bin/sleep 60\n")
        os.chmod(os.path.join(tools, "xclip"), 0o755)
        started = time.monotonic()
        picked = self.menu(RETV_PICK, "Personal/Email/Gmail", info=GMAIL, env={"PATH": tools + ":/usr/bin:/bin"})
        self.assertFailedOver(picked, "password not copied: %s did not take the text within 5 s" % os.path.join(tools, "xclip"))
        self.assertLess(time.monotonic() - started, 15)
        self.assertEqual(self.x.clipboard(), b"before")

    def test_the_field_menu(self):
        self.unlock()
        rc, out = self.menu(key(7), "Personal/Email/Gmail", info=GMAIL)
        self.assertEqual(rc, 0, out)
        options, rows = parse(out)
        self.assertEqual(options, {"use-hot-keys": "true", "message": "Pick a field of Gmail to copy it"})
        self.assertEqual([text for text, _ in rows], [
            "Title: Gmail", "UserName: me@example.com", "Password: ••••••••", "URL: https://mail.example.com",
            "Notes: first line", "Plain: plain-value", "Recovery: ••••••••", "« Back to the list"])
        self.assertNoSecret(out)
        infos = [r[1]["info"] for r in rows]
        self.assertEqual(len(set(infos)), len(infos))
        self.assertTrue(all(i.startswith("field:" + GMAIL + ":") for i in infos[:-1]), infos)
        self.assertEqual(infos[-1], "listing")
        # Picking a row copies its whole value; the back row shows the listing again.
        values = [b"Gmail", b"me@example.com", b"gmail-pw", b"https://mail.example.com", b"first line\nsecond line",
                  b"plain-value", b"recovery-secret"]
        for (text, opts), value in zip(rows, values):
            with self.subTest(text):
                self.x.set_clipboard(b"before")
                self.assertEqual(self.menu(RETV_PICK, text, info=opts["info"]), (0, ""))
                self.assertEqual(self.x.clipboard(unlike=b"before"), value)
        rc, out = self.menu(RETV_PICK, rows[-1][0], info="listing")
        self.assertEqual((rc, "".join(t + "\n" for t, _ in parse(out)[1])), (0, BARE))
        # Pango markup in a title is text; a protected user name is masked.
        self.assertEqual(parse(self.menu(key(7), "x", info=RD)[1])[0]["message"],
                         "Pick a field of R&amp;D &lt;b&gt; to copy it")
        options, rows = parse(self.menu(key(7), "x", info=HIDDEN)[1])
        self.assertEqual([t for t, _ in rows][1:4], ["UserName: ••••••••", "Password: ••••••••", "URL: ••••••••"])

    def test_a_pick_is_never_taken_for_the_password(self):
        # Nothing cached (it expired, or was dropped): a pick or a key on a row asks again, saying why, and
        # runs no key derivation.
        for retv, info in [(RETV_PICK, GMAIL), (key(5), GMAIL), (RETV_PICK, None), (key(7), "field:%s:55524c" % GMAIL)]:
            with self.subTest(retv=retv, info=info):
                r = n.counted_rofi(self.home, self.x, "Personal/Email/Gmail", env_extra={"ROFI_RETV": str(retv),
                                                                                          "ROFI_INFO": info})
                self.assertEqual(r, (0, "\0message\x1fThe cached master password has expired: enter it again\n"
                                        + ASK_ROW, 0))
                self.assertIsNone(n.cache_record(self.db))
        # Picking the question's own row is the empty password (which opens only a key file's database).
        rc, out = self.menu(RETV_PICK, "Enter Master Password", info="question:master-password")
        self.assertEqual(rc, 1)
        # The key-file hint below the error joins it on the message's one line, as markup-escaped text.
        hint = n.key_file_hint(self.home).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        self.assertEqual(out, "\0message\x1fWrong password? Database integrity check failed %s %s\n" % (hint, PICKED)
                         + ASK_ROW)
        # The other order: the password typed into a question shown before another call cached it.
        self.assertEqual(self.menu(0), (0, ASK_ROW))
        self.unlock()
        rc, out = self.menu(RETV_TYPED, MASTER)
        self.assertEqual((rc, "".join(t + "\n" for t, _ in parse(out)[1])), (0, BARE))
        self.assertNoSecret(out)

    def test_a_password_that_begins_with_a_dash_is_data(self):
        n.make_db(self.db, "-MyMaster-Pw", TREE)
        # Off the launcher it is a flag to the parser, as always.
        r = s.run(["rofi", "-MyMaster-Pw"], self.home, extra_env=self.x.env())
        self.assertEqual(r.returncode, 1)
        # Under it, data: it opens the database and leaves the command line while the key is derived.
        env = s.environment(self.home, self.x.env({"ROFI_RETV": "2"}))
        cmdline, rc, out = n.cmdline_while_deriving(["rofi", "-MyMaster-Pw"], env)
        self.assertEqual(cmdline.strip(b"\0").split(b"\0"), [s.HOOKS_BIN.encode(), b"rofi"])
        self.assertEqual((rc, "".join(t + "\n" for t, _ in parse(out)[1])), (0, BARE))
        self.assertEqual(n.cached_password(self.db), b"-MyMaster-Pw")

    def test_a_password_that_begins_with_a_dash_in_the_real_launcher(self):
        # rofi reads a typed word that begins with "-" as "rows without it": the question's row stays chosen
        # and Enter picks it, which tries the empty password. Control+Enter sends the text as typed.
        n.require_tools(self, "rofi", "xdotool")
        n.make_db(self.db, "-MyMaster-Pw", TREE)
        log = os.path.join(self.home.path, "kdf.log")
        env = s.environment(self.home, self.x.env({"TARNWICK_TEST_KDF_LOG": log}))
        for keys, opens in [("Return", False), ("ctrl+Return", True)]:
            with self.subTest(keys=keys):
                n.drop_key(self.db)
                if os.path.exists(log):
                    os.remove(log)
                with n.RealLauncher(env, "%s rofi" % os.path.abspath(s.HOOKS_BIN)) as launcher:
                    n.xdotool(env, "type", "--delay", "30", "--", "-MyMaster-Pw")
                    n.xdotool(env, "key", keys)
                    n.wait_until(lambda: os.path.exists(log), 30, what="the call's key derivation")
                    if opens:
                        n.wait_until(lambda: n.cached_password(self.db), 30, what="the password cached")
                    else:
                        # The call that tried the empty password has ended once rofi shows its next page.
                        self.assertTrue(n.holds_for(lambda: launcher.proc.poll() is None and
                                                    n.cache_record(self.db) is None, 1))
                self.assertEqual(n.cached_password(self.db), b"-MyMaster-Pw" if opens else None)

    def test_a_moved_database_asks_for_its_path_again(self):
        self.unlock()
        moved = self.db + ".moved.kdbx"
        os.rename(self.db, moved)
        for retv, info in [(RETV_PICK, GMAIL), (0, None), (key(5), GMAIL)]:
            with self.subTest(retv=retv):
                self.assertEqual(self.menu(retv, "Personal/Email/Gmail", info=info),
                                 (1, "\0message\x1fopen %s: No such file or directory\n" % self.db + QUESTION_ROW))
        # Only typed text answers it; then the new file's password is asked for.
        self.assertEqual(self.menu(RETV_TYPED, moved), (0, ASK_ROW))
        with open(self.home.config_file) as f:
            self.assertIn("database: %s\n" % moved, f.read())
        n.drop_key(moved)

    def test_errors_are_rows_that_cannot_be_picked(self):
        self.unlock()
        with open(self.db, "r+b") as f:
            f.truncate(100)
        self.assertEqual(self.menu(0), (1, "Error: unexpected EOF\0nonselectable\x1ftrue\n"))
        # A line end inside an error never splits its row.
        self.config('keyfile: "/nonexistent/first\\nsecond"\n')
        rc, out = self.menu(0)
        self.assertEqual((rc, out.count("\n"), out.endswith("\0nonselectable\x1ftrue\n")), (1, 1, True), out)
        self.assertTrue(out.startswith("Error: "), out)


def wait_for_ending(path, ending, timeout=10):
    """The file's text once it ends with ending (xdg-open runs on after the call), or as it is at the deadline."""
    deadline = time.monotonic() + timeout
    text = ""
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read()
            if text.endswith(ending):
                break
        time.sleep(0.05)
    return text


if __name__ == "__main__":
    s.main()
