# The test programs whose code under test runs threads of its own: CI runs
# them under ThreadSanitizer (`make test`, CODING_GUIDELINES.md). travesko_test
# labels their cases "threads" and the target threaded_tests builds them.
# `make tsan-test` runs the whole suite under ThreadSanitizer all the same.
#
# Left out: programs whose code is single-threaded (parsers, filters, paths,
# ciphers, the settings and rename tables), whose only threads would be in
# the test itself or in Qt (the dialog, page and window tests: their widgets
# live on the GUI thread and their background jobs are the ones listed below),
# and whose threads all live in a child program started as a process. Also
# left out: test_remote_control_server, whose server thread gets its work as
# queued Qt calls: Debian's Qt is not instrumented and its event queue locks
# with futexes of its own, so every hand-over shows as a race; for the same
# reason test_desktop_host and test_rc_session (they run that server) and
# test_ftp_browser (its worker thread hands log lines and progress to the
# panel by QMetaObject::invokeMethod).
set(TRAVESKO_THREADED_TESTS
    # platform: connections with cancel from other threads, servers, watchers,
    # the log writer thread, the scheduler thread, the service framework
    test_log_writer test_ini_file test_change_notify test_service_framework test_event_socket test_net
    test_ftp_client test_sftp_client test_ssh_cancel test_sftp_server test_mail_clients test_schedule
    test_script_host test_ftp_transcripts test_thread_pool
    # common: commands, mail, transfers and the lists shared across threads
    test_execute_command test_thread_string_list test_log_files test_debug_trace test_mail_sending
    test_remote_helpers test_sftp_helpers test_file_in_use test_file_transfer test_transfer_batch
    # engine: the rules' source and destination threads
    test_rule_threads test_rule_triggers test_rule_logging test_rule_load test_locked_files test_scan_cycle
    test_source_side test_delivery test_delivery_batch test_rule_events test_script_points
    test_ftp_module test_ftp_delivery test_remote_delivery test_pop3_module test_pop3_getter test_remote_getters
    test_remote_fetch_pool test_remote_delivery_pool
    test_script_ftp_send
    # servers: a thread per connection
    test_ftp_server test_http_server test_ftp_server_races test_ftp_server_limits test_ftp_server_commands
    test_builtin_servers
    # host: the start-up and the main loop over live rules
    test_startup test_main_loop test_engine_http_rules test_engine_cycle
    # service: its schedule with live rules, the program's stops and signals
    test_service_schedule test_service_module test_service_scripts
    # desktop and dialogs: the wait that pumps events while a thread ends,
    # background jobs against real servers (test_dialog_servers shows its
    # dialogs: see tests/dialogs/qt_pool_under_tsan.cpp)
    test_wait_pumping test_dialog_servers)
