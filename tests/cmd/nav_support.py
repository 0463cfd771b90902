"""Kept for tests written against it: the display, keyring and database helpers of the e2e package
under their old module name."""
from e2e import *  # noqa: F401,F403
