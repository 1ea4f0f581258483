# kiv_read against kivfile export of the same file, value for value, in each column's type:
# every sample and sound fixture, both time formats, a table of windows.
windows <- list(
  list(r = list(), cli = character()),
  list(r = list(segment = 1), cli = c("--segment", "1")),
  list(r = list(from_ms = 0, to_ms = 100), cli = c("--from", "0", "--to", "100")),
  list(r = list(segment = 1, from_ms = 50, to_ms = 150), cli = c("--segment", "1", "--from", "50", "--to", "150")),
  list(r = list(from_ms = 17, to_ms = 34), cli = c("--from", "17", "--to", "34")),
  list(r = list(from_ms = 100, to_ms = 100), cli = c("--from", "100", "--to", "100")),
  list(r = list(from_ms = 3600000), cli = c("--from", "3600000")),
  list(r = list(rate = 50, from_ms = 0, to_ms = 100), cli = c("--rate", "50", "--from", "0", "--to", "100"))
)

test_that("every read holds the export's rows and values", {
  for (path in readable_files()) {
    for (format in c("old", "new")) {
      for (window in windows) {
        what <- paste0(basename(path), " ", format, " {", paste(window$cli, collapse = " "), "}")
        export <- cli_export(path, c("--time-format", format, window$cli))
        expect_identical(export$status, 0L, label = paste(what, "export status"))
        read <- do.call(kiv_read, c(list(path, time_format = format), window$r))
        expect_same_as_export(read, export, what)
        expect_type(read$recording_time, "double")
      }
    }
  }
})

test_that("columns picks and orders the columns", {
  path <- sample_file("mirvex_binocular.eyd")
  read <- kiv_read(path, segment = 1, columns = c("XDAT", "recording_time", "video_field_#"))
  expect_named(read, c("XDAT", "recording_time", "video_field_#"))
  export <- cli_export(path, c("--segment", "1", "--columns", "XDAT,video_field_#"))
  expect_same_as_export(read, export, "columns")
})
