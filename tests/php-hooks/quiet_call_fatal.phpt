--TEST--
A fatal error inside a call by name still shows, error_get_last() reports it, and shutdown functions find the user's handler and error reporting back
--ENV--
USE_TRACKED_ALLOC=1
--INI--
memory_limit=32M
--FILE--
<?php
set_error_handler(function ($no, $msg) { echo "handler: $msg\n"; return true; });
error_reporting(E_ALL & ~E_NOTICE);
function dies() { return str_repeat('x', 64 << 20); }
register_shutdown_function(function () {
    echo "\nreporting: ", error_reporting() === (E_ALL & ~E_NOTICE) ? 'back' : 'CHANGED', "\n";
    echo "last error: ", substr(error_get_last()['message'], 0, 22), "\n";
    trigger_error('in shutdown', E_USER_WARNING);
});
zorvanta_test_call('dies');
echo "not reached\n";
?>
--EXPECTF--
Fatal error: Allowed memory size of %d bytes exhausted%s

reporting: back
last error: Allowed memory size of
handler: in shutdown
