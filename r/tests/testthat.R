library(testthat)
library(kivfile)

test_check("kivfile")
