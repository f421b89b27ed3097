--TEST--
MongoDB driver against an unreachable server: the calls fail fast and their metadata is recorded
--EXTENSIONS--
mongodb
--FILE--
<?php
require __DIR__ . '/include/services.inc';
$port = zv_free_port();   // nothing listens there

function driver(int $port) {
    $m = new MongoDB\Driver\Manager("mongodb://127.0.0.1:$port/?serverSelectionTimeoutMS=100&connectTimeoutMS=100");
    $calls = [
        fn() => $m->executeQuery('shop.orders', new MongoDB\Driver\Query(['status' => 'open'])),
        fn() => $m->executeCommand('admin', new MongoDB\Driver\Command(['ping' => 1])),
        fn() => $m->executeReadCommand('shop', new MongoDB\Driver\Command(['count' => 'orders'])),
        fn() => $m->executeWriteCommand('shop', new MongoDB\Driver\Command(['drop' => 'tmp'])),
        fn() => $m->executeReadWriteCommand('shop', new MongoDB\Driver\Command(['ping' => 1])),
        function () use ($m) { $b = new MongoDB\Driver\BulkWrite; $b->insert(['a' => 1]); $m->executeBulkWrite('shop.orders', $b); },
    ];
    foreach ($calls as $call) {
        try { $call(); echo "no exception\n"; } catch (MongoDB\Driver\Exception\Exception $e) { echo get_class($e), "\n"; }
    }
}

zorvanta_enable('s', 2 | 4096 | 2048);
driver($port);
zorvanta_disable('s');
foreach (zv_traced('s', 'Manager::') as $line) echo substr($line, strpos($line, 'MongoDB\\Driver\\Manager::')), "\n";
?>
--EXPECTF--
MongoDB\Driver\Exception\ConnectionTimeoutException
MongoDB\Driver\Exception\ConnectionTimeoutException
MongoDB\Driver\Exception\ConnectionTimeoutException
MongoDB\Driver\Exception\ConnectionTimeoutException
MongoDB\Driver\Exception\ConnectionTimeoutException
MongoDB\Driver\Exception\ConnectionTimeoutException
MongoDB\Driver\Manager::__construct 1
MongoDB\Driver\Manager::executeBulkWrite 1 collection=shop.orders query_type=bulkWrite source=mongodb
MongoDB\Driver\Manager::executeCommand 1 database=admin query=%s query_type=command source=mongodb
MongoDB\Driver\Manager::executeQuery 1 collection=shop.orders query=%s query_type=find source=mongodb
MongoDB\Driver\Manager::executeReadCommand 1 database=shop query=%s query_type=command source=mongodb
MongoDB\Driver\Manager::executeReadWriteCommand 1 database=shop query=%s query_type=command source=mongodb
MongoDB\Driver\Manager::executeWriteCommand 1 database=shop query=%s query_type=command source=mongodb
