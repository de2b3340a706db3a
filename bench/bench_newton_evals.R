# The cost of the Newton engine's passes, before and after a change, in one
# run: two installed builds of the package (BEFORE and AFTER libraries) fit
# the same table of data sets, each in its own R process, alternating, and
# coxph and ic_sp are timed in this process between them. For every data set
# the script prints the median time of each build, the peer's time, and the
# largest differences between the two builds' results (log-likelihood,
# knots, log-density values, coefficients): a cheaper pass must give the
# same fit, to rounding.
#
#   R CMD INSTALL --library=/tmp/before <tree before>   (e.g. from git archive)
#   TARVEMIX_BEFORE_LIB=/tmp/before TARVEMIX_AFTER_LIB=$PWD/.rlib \
#     R_LIBS=/work/peers-lib Rscript --vanilla bench/bench_newton_evals.R
# Settings: TARVEMIX_BENCH_REPS (timed fits per build and data set, default
# 5), TARVEMIX_BENCH_ROUNDS (worker processes per build, alternating,
# default 2), TARVEMIX_BENCH_SETS (a regular expression: only the data sets
# whose names match). Figures go to the console and to
# bench/results/newton-evals.md.

env_int <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(v) else default
}
args <- commandArgs(trailingOnly = TRUE)
for (f in c("simulate.R", "peers.R")) source(file.path("bench", f))

# The data sets: name, the data, the fit (a function of the data), the peer.
data_sets <- function() {
  sets <- list()
  add <- function(name, data, fit, peer = NULL) {
    sets[[name]] <<- list(data = data, fit = fit, peer = peer)
  }
  ph_exact <- function(r) {
    d <- sim_ph_exact(10000L, 600 + r)
    set.seed(700 + r)
    cens <- runif(nrow(d), 0, 2.5)
    d$status <- as.integer(d$time <= cens)
    d$time <- pmin(d$time, cens)
    d
  }
  for (r in 1:5) {
    add(paste0("lcph exact/right n=10000 r", r), ph_exact(r),
        function(d) tarvemix::lcph(survival::Surv(time, status) ~ x1 + x2, data = d),
        function(d) survival::coxph(survival::Surv(time, status) ~ x1 + x2, data = d))
  }
  for (n in c(2000L, 5000L)) {
    add(paste0("lcph interval n=", n), sim_ph_interval(n, 500 + n),
        function(d) tarvemix::lcph(ph_formula_interval(), data = d),
        function(d) icenReg::ic_sp(ph_formula_interval(), data = d, model = "ph"))
  }
  for (n in c(500L, 2000L, 5000L, 20000L)) {
    obs <- sim_censored(n, 800 + n, exact = 0)
    add(paste0("lcfit interval n=", n), obs, function(d) tarvemix::lcfit(as_surv(d[, 1], d[, 2])))
  }
  set.seed(11)
  add("lcfit exact n=1e5", rgamma(1e5, 3), function(d) tarvemix::lcfit(d))
  set.seed(12)
  rounded <- round(rweibull(3000, 1.5), 1)
  add("lcfit rounded right-censored n=3000",
      data.frame(time = pmax(rounded, 0.1), status = rbinom(3000, 1, 0.7)),
      function(d) tarvemix::lcfit(survival::Surv(d$time, d$status)))
  d <- sim_ph_interval(3000L, 99)
  d$left <- floor(d$left * 4) / 4
  d$right <- ifelse(is.finite(d$right), ceiling(d$right * 4) / 4, Inf)
  d$right[d$right <= d$left] <- d$left[d$right <= d$left] + 0.25
  add("lcph rounded interval n=3000", d,
      function(d) tarvemix::lcph(ph_formula_interval(), data = d))
  pattern <- Sys.getenv("TARVEMIX_BENCH_SETS")
  if (nzchar(pattern)) sets <- sets[grepl(pattern, names(sets))]
  sets
}

summary_of <- function(fit) {
  base <- if (inherits(fit, "lcph")) fit$baseline else fit
  list(loglik = fit$loglik, knots = base$knots, logdens = base$logdens,
       coef = if (inherits(fit, "lcph")) coef(fit) else numeric(),
       se = if (inherits(fit, "lcph")) sqrt(diag(vcov(fit))) else numeric(),
       converged = isTRUE(fit$converged), iterations = fit$iterations)
}

median_seconds <- function(f, reps) {
  f()  # warm-up
  t <- vapply(seq_len(reps), function(i) {
    t0 <- proc.time()[["elapsed"]]
    f()
    proc.time()[["elapsed"]] - t0
  }, 0)
  stats::median(t)
}

## ---- worker: one build fits every data set --------------------------------------
if (length(args) && args[1L] == "worker") {
  suppressPackageStartupMessages(library(tarvemix, lib.loc = args[2L]))
  options(tarvemix.engine = "newton")
  reps <- as.integer(args[4L])
  sets <- data_sets()
  out <- lapply(sets, function(s) {
    fit <- suppressWarnings(s$fit(s$data))
    list(seconds = median_seconds(function() suppressWarnings(s$fit(s$data)), reps),
         result = summary_of(fit))
  })
  saveRDS(out, args[3L])
  quit(save = "no")
}

## ---- driver ----------------------------------------------------------------------
before_lib <- Sys.getenv("TARVEMIX_BEFORE_LIB")
after_lib <- Sys.getenv("TARVEMIX_AFTER_LIB")
stopifnot(nzchar(before_lib), nzchar(after_lib))
reps <- env_int("TARVEMIX_BENCH_REPS", 5L)
rounds <- env_int("TARVEMIX_BENCH_ROUNDS", 2L)
sets <- data_sets()
say <- function(...) { cat(..., "\n", sep = ""); flush(stdout()) }
fmt <- function(x, d = 3) ifelse(is.na(x), "NA", formatC(x, digits = d, format = "g"))

run_worker <- function(lib) {
  file <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", "bench/bench_newton_evals.R", "worker", lib, file, reps))
  if (status != 0) stop("the worker for ", lib, " failed")
  readRDS(file)
}
peer_seconds <- function() {
  vapply(sets, function(s) {
    if (is.null(s$peer)) return(NA_real_)
    median_seconds(function() suppressWarnings(s$peer(s$data)), reps)
  }, 0)
}

before <- after <- list()
peer <- list()
for (round in seq_len(rounds)) {
  before[[round]] <- run_worker(before_lib)
  say("round ", round, ": before done")
  peer[[round]] <- peer_seconds()
  say("round ", round, ": peers done")
  after[[round]] <- run_worker(after_lib)
  say("round ", round, ": after done")
}
seconds <- function(runs, name) stats::median(vapply(runs, function(r) r[[name]]$seconds, 0))

largest <- function(a, b) {
  if (length(a) != length(b)) return(NA_real_)
  if (!length(a)) return(0)
  max(abs(a - b))
}
rows <- lapply(names(sets), function(name) {
  rb <- before[[1L]][[name]]$result
  ra <- after[[1L]][[name]]$result
  tb <- seconds(before, name)
  ta <- seconds(after, name)
  tp <- stats::median(vapply(peer, function(p) p[[name]], 0))
  data.frame(
    `data set` = name, `before s` = fmt(tb), `after s` = fmt(ta), `after / before` = fmt(ta / tb),
    `peer s` = fmt(tp), `before / peer` = fmt(tb / tp), `after / peer` = fmt(ta / tp),
    `loglik after - before` = fmt(ra$loglik - rb$loglik, 2),
    `knots` = if (length(ra$knots) == length(rb$knots)) {
      fmt(largest(ra$knots, rb$knots), 2)
    } else paste0(length(rb$knots), " -> ", length(ra$knots)),
    `logdens` = fmt(largest(ra$logdens, rb$logdens), 2),
    `coef` = fmt(largest(ra$coef, rb$coef), 2), `se` = fmt(largest(ra$se, rb$se), 2),
    converged = paste0(rb$converged, "/", ra$converged), check.names = FALSE)
})
df <- do.call(rbind, rows)
head <- paste0("| ", paste(names(df), collapse = " | "), " |")
rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
body <- apply(df, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
notes <- c("",
  paste0("Median of ", reps, " fits per worker process and of ", rounds,
         " alternating rounds; peers (coxph for exact/right-censored, ic_sp point fit for ",
         "interval data) timed in the driver between the builds."),
  paste0("before: ", before_lib, "; after: ", after_lib, "."),
  "Differences: largest absolute difference between the two builds' fits (knots and logdens",
  "only where the knot counts agree; se: the coefficients' standard errors).")
lines <- c(head, rule, body, notes)
dir.create(file.path("bench", "results"), showWarnings = FALSE)
writeLines(lines, file.path("bench", "results", "newton-evals.md"))
say(paste(lines, collapse = "\n"))
