<?php
// A small workload to profile: recursion, methods, closures and a generator.
class Catalog {
    private array $items = [];
    public function add(string $name, float $price): void { $this->items[$name] = $price; }
    public function total(): float { return array_sum(array_map(fn ($p) => round($p, 2), $this->items)); }
}

function fib(int $n): int { return $n < 2 ? $n : fib($n - 1) + fib($n - 2); }

function numbers(int $n): Generator { for ($i = 0; $i < $n; $i++) { yield $i; } }

zorvanta_enable("demo", ZORVANTA_FLAG_PRECISE_CLOCK | ZORVANTA_FLAG_WALL_TIME | ZORVANTA_FLAG_CPU_TIME);
$catalog = new Catalog();
foreach (numbers(200) as $i) {
    $catalog->add("item$i", $i * 1.5);
}
$total = $catalog->total();
$f = fib(10);
usleep(2000);
zorvanta_disable("demo");

fwrite(STDERR, sprintf("zorvanta %s (document format %d), span flags %d; total %.2f, fib %d\n",
    zorvanta_version(), zorvanta_wire_version(), zorvanta_get_flags(), $total, $f));
echo zorvanta_get_data();
