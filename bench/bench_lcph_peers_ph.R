# lcph between the parametric and the nonparametric proportional-hazards
# fits of icenReg on simulated interval-censored PH data with a Weibull
# baseline of shape 1.5: the log-concave maximum should lie at or above the
# Weibull fit (a Weibull of shape >= 1 is log-concave) and at or below the
# NPMLE (ic_sp). All three log-likelihoods are evaluated by one function of
# this script from each fit's baseline survival and coefficients, not taken
# from the packages' reports.
#
# Data: x1 ~ N(0, 1), x2 ~ Bernoulli(1/2), beta = (0.5, -0.5),
# S(t | x) = exp(-(t / 10)^1.5 exp(x'beta)); each subject is inspected at
# times with exponential gaps (mean 3) up to 4 visits, continuous or rounded
# to 0.1.
#
# Reproduce (from the repository root, icenReg in the library path):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_lcph_peers_ph.R [sizes]
suppressMessages({
  library(tarvemix)
  library(survival)
  library(icenReg)
})
source("tests/testthat/helper-ph-loglik.R")

simulate <- function(n, seed, rounding) {
  set.seed(seed)
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  lp <- 0.5 * x1 - 0.5 * x2
  t <- 10 * (rexp(n) / exp(lp))^(1 / 1.5)
  visits <- t(apply(matrix(rexp(n * 4, 1 / 3), n, 4), 1L, cumsum))
  if (rounding > 0) visits[] <- pmax(rounding, round(visits / rounding) * rounding)
  before <- rowSums(visits < t)
  left <- ifelse(before == 0, 0, visits[cbind(seq_len(n), pmax(before, 1L))])
  right <- ifelse(before == 4, Inf, visits[cbind(seq_len(n), pmin(before + 1L, 4L))])
  data.frame(left = left, right = right, x1 = x1, x2 = x2)
}

# log-likelihood of interval-censored PH data from a baseline survival
# function and coefficients: sum log(S0(l)^nu - S0(r)^nu). `centre`: the
# covariate values at which the baseline holds (icenReg's baseline is at the
# covariate means, lcph's at 0).
ph_interval_loglik <- function(surv0, beta, d, centre = c(0, 0)) {
  nu <- exp(drop(cbind(d$x1 - centre[1L], d$x2 - centre[2L]) %*% beta))
  sl <- ifelse(d$left <= 0, 1, surv0(d$left))
  sr <- ifelse(is.infinite(d$right), 0, surv0(d$right))
  sum(log(sl^nu - sr^nu))
}

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(500L, 2000L, 5000L)
rows <- list()
for (n in sizes) {
  for (rounding in c(0, 0.1)) {
    d <- simulate(n, seed = n, rounding)
    d_na <- d
    d_na$right[is.infinite(d_na$right)] <- NA
    t_lc <- system.time(fit <- suppressWarnings(
      lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d_na)))[["elapsed"]]
    lc_surv <- function(t) {
      exp(ref_baseline(fit$baseline$knots, fit$baseline$logdens, fit$baseline$tail$rate, t)$lsurv)
    }
    ll_lc <- ph_interval_loglik(lc_surv, coef(fit), d)

    icd <- d
    icd$right[is.infinite(icd$right)] <- Inf
    t_par <- system.time(par <- ic_par(cbind(left, right) ~ x1 + x2, data = icd,
                                       model = "ph", dist = "weibull"))[["elapsed"]]
    cf <- par$coefficients
    shape <- exp(cf[["log_shape"]])
    scale <- exp(cf[["log_scale"]])
    par_surv <- function(t) stats::pweibull(t, shape, scale, lower.tail = FALSE)
    means <- c(mean(d$x1), mean(d$x2))
    ll_par <- ph_interval_loglik(par_surv, unname(cf[c("x1", "x2")]), d, means)

    t_sp <- system.time(sp <- ic_sp(cbind(left, right) ~ x1 + x2, data = icd,
                                    model = "ph"))[["elapsed"]]
    lower <- sp$T_bull_Intervals[1L, ]
    mass <- sp$p_hat
    sp_surv <- function(t) vapply(t, function(z) sum(mass[lower >= z]), numeric(1))
    ll_sp <- ph_interval_loglik(sp_surv, unname(sp$coefficients[c("x1", "x2")]), d, means)

    rows[[length(rows) + 1L]] <- data.frame(
      n = n, rounding = rounding, weibull = ll_par, lcph = ll_lc, npmle = ll_sp,
      lcph_minus_weibull = ll_lc - ll_par, npmle_minus_lcph = ll_sp - ll_lc,
      lcph_reported_minus_own = fit$loglik - ll_lc,
      sec_lcph = t_lc, sec_weibull = t_par, sec_npmle = t_sp)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
res <- do.call(rbind, rows)
cat("\n")
print(format(res, digits = 6L), row.names = FALSE)
cat("\nordering weibull <= lcph <= npmle holds in", sum(res$lcph_minus_weibull >= -1e-6 &
    res$npmle_minus_lcph >= -1e-6), "of", nrow(res), "cases\n")
cat("Reproduce: R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_lcph_peers_ph.R",
    paste(sizes, collapse = " "), "\n")
