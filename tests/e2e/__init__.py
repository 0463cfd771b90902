"""The end-to-end test harness: harness (the binary on pipes and terminals, polling waits), display
(private X servers, clipboards, the real launcher), keyring (the launcher cache) and databases (test
databases from keepassxc-cli). The names the tests use most are gathered here as well."""
from e2e.databases import Protected, _uuid, entry, group, import_xml, make_db
from e2e.display import DisplayTest, OwnDatabaseTest, RealLauncher, Xvfb, find_window, xdotool
from e2e.harness import (cmdline_while_deriving, counted_rofi, files_containing, process_state, holds_for, key_file_hint, require_tools, wait_for_no_echo,
                         wait_until)
from e2e.keyring import (HAS_KEY, HAS_PASSWORD, RECORD_HEADER, cache_key, cache_payload, cache_record, cached_key,
                         cached_password, drop_key, key_description, keyring_available, pack_record, plant_cache,
                         unpack_record)

__all__ = ["DisplayTest", "OwnDatabaseTest", "Protected", "cmdline_while_deriving", "process_state", "HAS_KEY", "HAS_PASSWORD", "RECORD_HEADER", "RealLauncher", "Xvfb", "_uuid", "cache_key",
           "cache_payload", "cache_record", "cached_key", "cached_password", "counted_rofi", "drop_key", "entry",
           "files_containing", "find_window", "group", "holds_for", "import_xml", "key_description", "key_file_hint",
           "keyring_available", "make_db", "pack_record", "plant_cache", "require_tools", "unpack_record",
           "wait_for_no_echo", "wait_until", "xdotool"]
