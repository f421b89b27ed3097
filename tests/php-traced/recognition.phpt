--TEST--
Recognition: exact, case-sensitive names by declaring class; the family gates of the combined flags; spans without capture; reset
--EXTENSIONS--
pdo
pdo_sqlite
--FILE--
<?php
require __DIR__ . '/include/services.inc';

// Stand-ins named exactly as traced functions, and names that differ from
// traced ones only in letter case.
function mysqli_query($link, $query) { return true; }
function MySQL_Query($query) { return true; }
class Redis {
    function lpush($key, $value) { return 1; }
    function Get($key) { return 1; }
    function LPOP($key) { return 1; }
}
require __DIR__ . '/include/stand_ins.inc';

function calls() {
    mysqli_query(null, "SELECT a FROM t");
    MySQL_Query("SELECT a FROM t");
    $r = new Redis;
    $r->lpush('k', 'v');
    $r->Get('k');
    $r->LPOP('k');
    (new MongoDB\Collection)->find(['a' => 'b']);
    (new Aws\AwsClient)->execute(new Aws\Command('ListBuckets'));
    usleep(0);
}

// [label, [span => flags, ...]]: the spans are enabled in this order around calls().
$cases = [
    ['no capture (wall time only)', ['s' => 2]],
    ['MongoDB flag alone: no capture', ['s' => 4096]],
    ['SQL flag alone', ['s' => 2048]],
    ['SQL span while a MongoDB span is active', ['s' => 2048, 'm' => 4096]],
    ['HTTP flag alone: AWS and sleep have no gate', ['s' => 32768]],
    ['flags 0', ['s' => 0]],
];
foreach ($cases as [$label, $spans]) {
    echo "-- $label\n";
    zorvanta_reset();
    foreach ($spans as $name => $flags) zorvanta_enable($name, $flags);
    calls();
    foreach (array_reverse(array_keys($spans)) as $name) zorvanta_disable($name);
    foreach (array_keys($spans) as $name) {
        foreach (zv_traced($name) as $line) echo "$name: $line\n";
    }
}

echo "-- methods carry the declaring class's name\n";
class MyPDO extends PDO {}
class OwnQuery extends PDO {
    public function query(string $query, ?int $fetchMode = null, mixed ...$fetchModeArgs): PDOStatement|false {
        return parent::query($query);
    }
}
zorvanta_reset();
zorvanta_enable('s', 2048);
(new MyPDO('sqlite::memory:'))->query("SELECT 1 AS one");
(new OwnQuery('sqlite::memory:'))->query("SELECT 2 AS two");
zorvanta_disable('s');
zv_print(zv_traced('s', 'uery'));

echo "-- the text form of each kind of argument\n";
class Memcached {
    function get($key = null) { return false; }
    function set(&$key, $value) { return true; }
}
function text_forms() {
    $m = new Memcached;
    // '' and the invalid UTF-8 "\xff" both give the empty text: one aggregate.
    foreach ([-5, 0, null, true, false, 1.5, 0.1, 1e21, -0.0, '', 'é', "\xff", [1], new stdClass, STDIN] as $key) $m->get($key);
    $k = 'by reference';
    $m->set($k, 1);
    $m->get();
}
zorvanta_reset();
zorvanta_enable('s', 2 | 2048 | 16384);
text_forms();
zorvanta_disable('s');
zv_print(zv_traced('s', 'Memcached'));

echo "-- the relevance cache holds every id looked up, reset empties it\n";
var_dump(zorvanta_test_trace_tables()['relevance'] >= 3);
zorvanta_reset();
var_dump(zorvanta_test_trace_tables());
var_dump(zorvanta_test_is_traced('Redis::lPush'), zorvanta_test_is_traced('Redis::lpush'),
         zorvanta_test_is_traced('redis::lpush'), zorvanta_test_is_traced('usleep '), zorvanta_test_is_traced('usle'));
?>
--EXPECT--
-- no capture (wall time only)
-- MongoDB flag alone: no capture
-- SQL flag alone
s: calls>Aws\AwsClient::execute 1 operation=ListBuckets source=aws
s: calls>mysqli_query 1 query=SELECT a FROM t query_type=SELECT source=mysqli
s: calls>usleep 1 microseconds=0
-- SQL span while a MongoDB span is active
s: calls>Aws\AwsClient::execute 1 operation=ListBuckets source=aws
s: calls>MongoDB\Collection::find 1 query={"a":"b"} query_type=find source=mongodb
s: calls>mysqli_query 1 query=SELECT a FROM t query_type=SELECT source=mysqli
s: calls>usleep 1 microseconds=0
-- HTTP flag alone: AWS and sleep have no gate
s: calls>Aws\AwsClient::execute 1 operation=ListBuckets source=aws
s: calls>usleep 1 microseconds=0
-- flags 0
s: calls>Aws\AwsClient::execute 1 operation=ListBuckets source=aws
s: calls>MongoDB\Collection::find 1 query={"a":"b"} query_type=find source=mongodb
s: calls>Redis::lpush 1 key=k query_type=lpush source=redis
s: calls>mysqli_query 1 query=SELECT a FROM t query_type=SELECT source=mysqli
s: calls>usleep 1 microseconds=0
-- methods carry the declaring class's name
OwnQuery::query 1
OwnQuery::query>PDO::query 1 query=SELECT ? AS two query_phase=execute query_type=SELECT source=pdo
PDO::query 1 query=SELECT ? AS one query_phase=execute query_type=SELECT source=pdo
-- the text form of each kind of argument
text_forms>Memcached::get 2 key= query_type=get source=memcached
text_forms>Memcached::get 1 key=-0 query_type=get source=memcached
text_forms>Memcached::get 1 key=-5 query_type=get source=memcached
text_forms>Memcached::get 1 key=0 query_type=get source=memcached
text_forms>Memcached::get 1 key=0.1 query_type=get source=memcached
text_forms>Memcached::get 1 key=1.5 query_type=get source=memcached
text_forms>Memcached::get 1 key=1000000000000000000000 query_type=get source=memcached
text_forms>Memcached::get 1 key=Array query_type=get source=memcached
text_forms>Memcached::get 1 key=Object query_type=get source=memcached
text_forms>Memcached::get 1 key=Resource query_type=get source=memcached
text_forms>Memcached::get 1 key=false query_type=get source=memcached
text_forms>Memcached::get 1 key=null query_type=get source=memcached
text_forms>Memcached::get 1 key=true query_type=get source=memcached
text_forms>Memcached::get 1 key=é query_type=get source=memcached
text_forms>Memcached::get 1 query_type=get source=memcached
text_forms>Memcached::set 1 key=Reference query_type=set source=memcached
-- the relevance cache holds every id looked up, reset empties it
bool(true)
array(3) {
  ["relevance"]=>
  int(0)
  ["statements"]=>
  int(0)
  ["traced"]=>
  int(110)
}
bool(true)
bool(true)
bool(false)
bool(false)
bool(false)
