--TEST--
Feature sets: masking, the default set, reuse of a container's set, union since the last reset
--FILE--
<?php
$cases = [
    'zero' => 0, 'precise only' => 1, 'all bits' => -1, 'undefined bit only' => 0x800000,
    'mongodb only' => 4096, 'memory' => 8, 'undefined bits dropped' => 0x800000 | 16,
];
foreach ($cases as $label => $flags) {
    zorvanta_reset();
    zorvanta_enable("s", $flags);
    printf("%-24s 0x%x\n", $label, zorvanta_get_flags());
}
zorvanta_reset();
zorvanta_enable("s"); // omitted flags are 0
printf("%-24s 0x%x\n", 'omitted', zorvanta_get_flags());

// An active span ignores a second enable's flags; an inactive one keeps its set.
zorvanta_reset();
zorvanta_enable("a", 8);
zorvanta_enable("a", 16);
zorvanta_disable("a");
zorvanta_enable("a", 16);
printf("%-24s %d\n", 'reused container', zorvanta_get_flags());

// The union covers inactive spans until the reset.
zorvanta_reset();
zorvanta_enable("a", 8);
zorvanta_enable("b", 16);
zorvanta_disable("a");
zorvanta_disable("b");
zorvanta_disable("never-enabled");
printf("%-24s %d\n", 'union', zorvanta_get_flags());
zorvanta_reset();
printf("%-24s %d\n", 'after reset', zorvanta_get_flags());
?>
--EXPECT--
zero                     0x7ffffe
precise only             0x1
all bits                 0x7fffff
undefined bit only       0x0
mongodb only             0x1000
memory                   0x8
undefined bits dropped   0x10
omitted                  0x7ffffe
reused container         8
union                    24
after reset              0
