# Times the native univariate fit uniVarLCCens on simulated interval-censored
# data at m = 1,000, 10,000 and 100,000 observations and prints, per size:
# the grid size, seconds (median of several runs), outer iterations, and
# log-likelihood evaluations per second.
#
# The evaluations are counted by a small C++ driver (bench/univariate_llk_count.cpp)
# built from the package's own sources, which runs the same fitting loop on
# the same problem through a model subclass whose llk() counts its calls; it
# must report the same iterations and log-likelihood as the .Call, and the
# script checks that it does. Evaluations per second = that count / the
# median time of the .Call.
#
# Usage (from the repository root, with the package installed in R_LIBS):
#   R_LIBS=<lib> Rscript bench/bench_univariate_native.R [sizes...]
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(1000L, 10000L, 100000L)
runs_for <- function(m) if (m >= 100000L) 3L else 5L

# Event times from a gamma distribution, seen at a subject's visits: five
# visits at uniform times in [0, 10], recorded to 0.01, so the grid of
# distinct interval ends has at most about a thousand points. Before the first
# visit the time is left-censored, after the last right-censored.
simulate <- function(m, seed) {
  set.seed(seed)
  t <- rgamma(m, shape = 3, rate = 0.8)
  visits <- t(apply(matrix(round(runif(5 * m, 0, 10), 2), m, 5), 1, sort))
  below <- rowSums(visits < t)
  lower <- ifelse(below == 0, -Inf, visits[cbind(seq_len(m), pmax(below, 1))])
  upper <- ifelse(below == 5, Inf, visits[cbind(seq_len(m), pmin(below + 1, 5))])
  ends <- sort(unique(c(lower, upper)[is.finite(c(lower, upper))]))
  x <- c(-Inf, ends, Inf)
  n <- length(x)
  left <- ifelse(is.finite(lower), match(lower, x), 1L)
  right <- ifelse(is.finite(upper), match(upper, x), n)
  knots <- as.integer(c(2, n %/% 2, n - 1))
  b <- rep(-Inf, n)
  b[2:(n - 1)] <- approx(x[knots], c(-4, 0, -4), xout = x[2:(n - 1)])$y
  list(left = as.integer(left), right = as.integer(right), x = x, b = b,
       w = rep(1, m), knots = knots)
}

fit <- function(p) .Call(tarvemix:::C_uniVarLCCens, p$left, p$right, p$x, p$b, p$w, p$knots, TRUE)

build_counter <- function() {
  mk <- readLines("src/Makevars")
  src <- trimws(sub("\\\\$", "", mk[grepl("^\\s+[a-z]+/.*\\.cpp", mk)]))
  src <- src[grepl("^(qp|engine|model|fit)/|^common/interruptPoll", src)]
  exe <- file.path(tempdir(), "univariate_llk_count")
  rinc <- R.home("include")
  cmd <- paste("g++ -std=c++17 -O2 -w",
               "-Isrc",
               paste0("-I", rinc), "-Itests/cpp",
               paste(file.path("src", src), collapse = " "),
               "tests/cpp/fakeConsole.cpp tests/cpp/fakeInterrupt.cpp bench/univariate_llk_count.cpp -o", exe)
  if (system(cmd) != 0) stop("could not build the evaluation counter")
  exe
}

count_evaluations <- function(exe, p) {
  file <- tempfile(fileext = ".bin")
  con <- file(file, "wb")
  writeBin(as.integer(c(length(p$left), length(p$x), length(p$knots))), con, size = 4)
  writeBin(p$left, con, size = 4); writeBin(p$right, con, size = 4)
  writeBin(p$x, con); writeBin(p$b, con); writeBin(p$w, con)
  writeBin(p$knots, con, size = 4)
  close(con)
  out <- strsplit(system2(exe, file, stdout = TRUE), " ")[[1]]
  unlink(file)
  list(iterations = as.integer(out[1]), loglik = as.numeric(out[2]), evaluations = as.numeric(out[3]))
}

exe <- build_counter()
rows <- list()
for (m in sizes) {
  p <- simulate(m, seed = m)
  times <- numeric(runs_for(m))
  for (i in seq_along(times)) times[i] <- system.time(res <- fit(p))[["elapsed"]]
  counted <- count_evaluations(exe, p)
  if (counted$iterations != res[[4]] || !isTRUE(all.equal(counted$loglik, res[[3]], tolerance = 1e-12)))
    stop("the counting driver did not reproduce the fit at m = ", m)
  rows[[length(rows) + 1]] <- data.frame(
    m = m, grid = length(p$x), knots = length(res[[1]]), runs = length(times),
    seconds = median(times), iterations = res[[4]], llk_evals = counted$evaluations,
    evals_per_sec = round(counted$evaluations / median(times)), loglik = res[[3]])
}
print(do.call(rbind, rows), row.names = FALSE)
cat("\nreproduce: R_LIBS=<lib with tarvemix installed> Rscript bench/bench_univariate_native.R",
    paste(sizes, collapse = " "), "\n")
