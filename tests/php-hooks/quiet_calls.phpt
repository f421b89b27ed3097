--TEST--
Calls by name leave error reporting, the user's error handler, error_get_last() and a pending exception as they were
--FILE--
<?php
@trigger_error('set before', E_USER_NOTICE);
$seen = [];
set_error_handler(function ($no, $msg) use (&$seen) {
    $seen[] = $msg;
    throw new ErrorException($msg, 0, $no);
});
error_reporting(E_ALL & ~E_DEPRECATED);

function warns() { trigger_error('from the callee', E_USER_WARNING); return 'went on'; }
function thrower() { throw new DomainException('from the callee'); }
function reporting() { return error_reporting(); }
function handler_seen() { $h = set_error_handler(null); restore_error_handler(); return $h === null ? 'none' : 'set'; }
function divides() { return intdiv(1, 0); }

$cases = [
    ['hex2bin', ['abc']],          // an engine warning, then false
    ['warns', []],                 // a user warning, then the rest of the function
    ['thrower', []],
    ['divides', []],
    ['no_such_function', []],
    ['str_repeat', ['x']],
    ['reporting', []],             // only fatal errors are reported inside
    ['handler_seen', []],
];
$reporting = error_reporting();
$last = error_get_last();
foreach ($cases as [$name, $args]) {
    $out = json_encode(zorvanta_test_call($name, ...$args));
    $same = error_reporting() === $reporting && error_get_last() === $last ? 'unchanged' : 'CHANGED';
    printf("%s -> %s; state %s\n", $name, $out, $same);
}
echo "handler saw: ", json_encode($seen), "\n";
echo "last error: ", error_get_last()['message'], "\n";

// An exception already pending when the core calls comes back unchanged,
// whatever the call did.
foreach ([['strtoupper', ['abc']], ['thrower', []], ['warns', []]] as [$name, $args]) {
    $zv_pending_result = 'not set';
    try {
        zorvanta_test_call_pending($name, ...$args);
        echo "no exception\n";
    } catch (Exception $e) {
        printf("%s: %s: %s, previous %s; result %s\n", $name, get_class($e), $e->getMessage(),
               json_encode($e->getPrevious()), json_encode($zv_pending_result));
    }
}

// Called with the user's frame current (as from an observer's end entry): a
// callee that throws leaves that frame where it was, and it goes on.
function goes_on() {
    $r = zorvanta_test_call_in_caller('thrower');
    $s = zorvanta_test_call_in_caller('strtoupper', 'x');
    try {
        throw new LogicException('thrown by the frame itself');
    } catch (LogicException $e) {
        return [$r, $s, $e->getMessage()];
    }
}
echo json_encode(goes_on()), "\n";

// The handler is still the user's.
try {
    trigger_error('after the calls', E_USER_WARNING);
} catch (ErrorException $e) {
    echo "caught: ", $e->getMessage(), "\n";
}
restore_error_handler();
// Without a handler nothing is printed either.
echo json_encode(zorvanta_test_call('warns')), "\n";
?>
--EXPECT--
hex2bin -> false; state unchanged
warns -> "went on"; state unchanged
thrower -> null; state unchanged
divides -> null; state unchanged
no_such_function -> null; state unchanged
str_repeat -> null; state unchanged
reporting -> 4437; state unchanged
handler_seen -> "none"; state unchanged
handler saw: []
last error: set before
strtoupper: Exception: pending before the call, previous null; result "ABC"
thrower: Exception: pending before the call, previous null; result null
warns: Exception: pending before the call, previous null; result "went on"
[null,"X","thrown by the frame itself"]
caught: after the calls
"went on"
